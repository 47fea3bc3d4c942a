// The real binary's screen on a real terminal (a private tmux server) against
// the final screen text of the same run with standard output to a pipe, and
// the run on a standard output that is closed or has no reader.
#include "kavusers/driver.hpp"
#include "support/fakes.hpp"
#include "support/posix/tmux_pane.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <csignal>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace test_support;

namespace {

using Preparation = std::function<void(const TempDir&)>;

// The bytes a user may choose for his name that a terminal would act on,
// and high bytes of the character set.
const std::string hostile_name = "AB\x1b[2J\x07\x0d\x08\xE1Z\x1b]0;x\x07\x9b";

void marker_and_users(const TempDir& dir)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User(hostile_name).from("Caf\x82 \x1b[31mred").password("pw").security(20) }));
}

struct Screen {
    std::string text;
    std::string err;
    std::string directory; // of the run, as its standard-error line names it
    int status = -1;
    int cursor_row = 0; // the model's, 1-based
    int cursor_column = 0;
};

Screen on_a_pipe(const Preparation& prepare, const std::string& word)
{
    TempDir dir;
    prepare(dir);
    auto result = run_kavusers(dir.path(), { word });

    // The model's cursor, from the same run inside this process.
    TempDir model_dir;
    prepare(model_dir);
    FakePlatform fake;
    {
        ChangeDirectory here(model_dir.path());
        auto platform = fake.platform();
        kavusers::run_kavusers(platform, word);
    }
    EXPECT_EQ(fake.terminal.text(), result.out);
    return { result.out, result.err, directory_as_named(dir.path()), result.status, fake.terminal.last().cursor_row,
        fake.terminal.last().cursor_column };
}

// The first `rows` rows of a screen text, each cut to `columns` glyphs.
std::string clipped(const std::string& text, int rows, int columns)
{
    std::string out;
    std::stringstream lines(text);
    std::string line;
    for (int r = 0; r < rows && std::getline(lines, line); ++r) {
        std::string row;
        int glyphs = 0;
        for (char c : line) {
            bool starts_glyph = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            if (starts_glyph && ++glyphs > columns)
                break;
            row += c;
        }
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        out += row + "\n";
    }
    while (out.size() >= 2 && out.ends_with("\n\n"))
        out.pop_back();
    return out == "\n" ? "" : out;
}

std::string row_of(const std::string& text, int row)
{
    std::stringstream lines(text);
    std::string line;
    for (int r = 1; r <= row; ++r)
        if (!std::getline(lines, line))
            return "";
    return line;
}

}

namespace {

// Users kept, dropped and kept again: the model's cursor ends below the last
// "COPIED:" panel, above the "DELETED:" panel.
void marker_and_users_to_purge(const TempDir& dir)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("FIRST").security(20), User("GONE").security(0), User("LAST").security(30) }));
    dir.write("KAVUSERS.DAT", "");
}

std::size_t lines_in(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}

// Where the shell's prompt goes: below the lowest row that shows anything when
// the model's cursor stands above it (on a terminal with no row left there,
// the terminal scrolls up by one), else at the model's cursor.
TEST(RealTerminal, ShowsTheScreenOfThePipeRunAndLeavesTheCursorWhereThePromptOverwritesNothing)
{
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";

    struct Case {
        const char* what;
        Preparation prepare;
        std::string word;
        int rows;
        int columns;
    } const cases[] = {
        { "no marker", [](const TempDir& dir) { dir.write("USERS.BBS", user_file({ User("SOMEONE") })); }, "READ", 25, 80 },
        { "no user file", [](const TempDir& dir) { dir.write("KAVUSERS.TMP", ""); }, "READ", 25, 80 },
        { "export of a name with control bytes", marker_and_users, "READ", 25, 80 },
        { "export on a small terminal", marker_and_users, "READ", 10, 40 },
        { "update that purged users", marker_and_users_to_purge, "UPDATE", 25, 80 },
        { "update that purged users on a small terminal", marker_and_users_to_purge, "UPDATE", 12, 80 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.columns) + "x" + std::to_string(c.rows));
        auto expected = on_a_pipe(c.prepare, c.word);
        auto shown = clipped(expected.text, c.rows, c.columns);
        int cursor_row = std::min(expected.cursor_row, c.rows);
        int cursor_column = std::min(expected.cursor_column, c.columns);
        int below = static_cast<int>(lines_in(shown)) + 1;
        if (below > cursor_row) {
            cursor_column = 1;
            cursor_row = below;
            if (below > c.rows) {
                shown.erase(0, shown.find('\n') + 1);
                cursor_row = c.rows;
            }
        }

        TempDir dir;
        c.prepare(dir);
        auto command = kavusers_command();
        command.push_back(c.word);
        TmuxPane pane(tmux, c.rows, c.columns, dir.path(), command);
        ASSERT_TRUE(pane.wait_until_dead()) << "still running:\n" << pane.screen();

        // Standard error is the same terminal: its line starts where the
        // prompt would, in column 1, and wraps at the terminal's width.
        auto err = expected.err;
        if (auto at = err.find(expected.directory); at != std::string::npos)
            err.replace(at, expected.directory.size(), directory_as_named(dir.path()));
        if (!err.empty()) {
            ASSERT_EQ(cursor_column, 1);
            for (auto r = static_cast<int>(lines_in(shown)) + 1; r < cursor_row; ++r)
                shown += "\n";
            for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
                auto line = err.substr(at, end - at);
                for (std::size_t piece = 0; piece < line.size(); piece += static_cast<std::size_t>(c.columns)) {
                    shown += line.substr(piece, static_cast<std::size_t>(c.columns)) + "\n";
                    ++cursor_row;
                }
            }
            ASSERT_LE(cursor_row, c.rows);
        }

        EXPECT_EQ(pane.screen(), shown);
        EXPECT_EQ(pane.exit_status(), std::to_string(expected.status));
        EXPECT_EQ(pane.query("#{cursor_y} #{cursor_x}"), std::to_string(cursor_row - 1) + " " + std::to_string(cursor_column - 1));
    }
}

// What the shell prints after the run starts on the row below the screen's
// text, even where the model's cursor stood higher up.
TEST(RealTerminal, TheNextOutputAfterAnUpdateThatPurgedUsersAppearsBelowTheScreen)
{
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    auto expected = on_a_pipe(marker_and_users_to_purge, "UPDATE");
    ASSERT_LT(expected.cursor_row, static_cast<int>(lines_in(expected.text))) << "the cursor must stand above the output";

    TempDir dir;
    marker_and_users_to_purge(dir);
    TmuxPane pane(tmux, 25, 80, dir.path(),
        { "/bin/sh", "-c", shell_quoted(KAVUSERS_BINARY) + " UPDATE; echo the next command" });
    ASSERT_TRUE(pane.wait_until_dead()) << "still running:\n" << pane.screen();
    EXPECT_EQ(pane.screen(), expected.text + "the next command\n");
}

namespace {

// Runs a program on a pseudo terminal of 80x25 whose output is passed on
// untranslated, with TERM as given (unset for nullopt); all it wrote. With
// `key`, the key is typed once `prompt` has shown and the program reads the
// terminal key by key. A program still running after 20 seconds is killed.
std::string run_on_a_pty(const std::string& dir, const std::vector<std::string>& program,
    const std::optional<std::string>& term, const std::string& prompt = "", const std::string& key = "")
{
    termios mode {};
    ::cfmakeraw(&mode);
    // Canonical until the program asks for keys one by one, so that its
    // asking shows.
    mode.c_lflag |= ICANON;
    winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, &mode, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::setenv("KAVUSERS_SOUND", "none", 1);
        if (term)
            ::setenv("TERM", term->c_str(), 1);
        else
            ::unsetenv("TERM");
        std::vector<char*> argv;
        for (auto const& arg : program)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string out;
    bool typed = key.empty();
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!typed && out.find(prompt) != std::string::npos) {
            termios now {};
            if (::tcgetattr(master, &now) == 0 && !(now.c_lflag & ICANON)) {
                typed = ::write(master, key.data(), key.size()) == static_cast<ssize_t>(key.size());
                continue;
            }
        }
        pollfd ready { master, POLLIN, 0 };
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        auto n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EIO once the program and its terminal are gone
    }
    ::close(master);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}
}

// A terminal that takes no controls gets the final screen as text, exactly as
// a file would, and no escape sequence at all.
TEST(DumbTerminal, GetsTheFinalScreenTextAndNoControl)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "checks the Linux program itself on a pseudo terminal";
    for (auto term : { std::optional<std::string>("dumb"), std::optional<std::string>(""), std::optional<std::string>() }) {
        SCOPED_TRACE(term ? "TERM=\"" + *term + "\"" : "TERM unset");
        for (auto word : { "READ", "UPDATE" }) {
            SCOPED_TRACE(word);
            auto expected = on_a_pipe(marker_and_users_to_purge, word);
            TempDir dir;
            marker_and_users_to_purge(dir);
            auto out = run_on_a_pty(dir.path(), { KAVUSERS_BINARY, word }, term);
            EXPECT_EQ(out.find('\x1b'), std::string::npos);
            EXPECT_EQ(out, expected.text);
        }
    }
}

// The one question the program asks shows on such a terminal too, as the
// text of the screen at that moment; nothing is written twice.
TEST(DumbTerminal, TheKeyPromptShowsAsTextAndOneKeyEndsTheRun)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "checks the Linux program itself on a pseudo terminal";
    REQUIRE_STRACE(strace);
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("SOMEONE").security(20) }));
    std::filesystem::create_directory(dir.file("KAVUSERS.DAT"));
    // The exchange file cannot be made, and closing the user file afterwards fails as well.
    auto program = strace_kavusers("/dev/null",
        { "-P", dir.file("USERS.BBS"), "-e", "trace=close", "-e", "inject=close:error=EIO:when=1" }, { "READ" });
    program.insert(program.begin(), strace);
    auto out = run_on_a_pty(dir.path(), program, "dumb", std::string(kavusers::key_prompt), "x");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out,
        title_block_text() + "\nThe CORVANE USERS.BBS File was not found!\nDevice I/O error (close USERS.BBS) in line 20\n"
            + std::string(kavusers::key_prompt)
            + "\nkavusers: KAVUSERS.DAT: not a regular file (the export is not complete); then USERS.BBS: Input/output error\n");
}

// The glyphs are checked literally here, not through the program's own table.
TEST(RealTerminal, ControlBytesOfANameShowAsGlyphsAndMoveNothing)
{
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    TempDir dir;
    marker_and_users(dir);
    auto command = kavusers_command();
    command.push_back("READ");
    TmuxPane pane(tmux, 25, 80, dir.path(), command);
    ASSERT_TRUE(pane.wait_until_dead());

    auto screen = pane.screen();
    EXPECT_EQ(row_of(screen, 1), "Corvane User Tracking - version 1.0");
    EXPECT_EQ(row_of(screen, 4), "Total Users Read:       1");
    EXPECT_EQ(row_of(screen, 5), "");
    EXPECT_EQ(row_of(screen, 6), "READ:     Name....: AB←[2J•♪◘ßZ←]0;x•¢");
    EXPECT_EQ(row_of(screen, 7), "          From....: Café ←[31mred");
    EXPECT_EQ(row_of(screen, 8), "          Password: **");
    EXPECT_EQ(row_of(screen, 12), "          Deleted.: NO");
    EXPECT_EQ(row_of(screen, 13), "");
    EXPECT_EQ(pane.query("#{cursor_y} #{cursor_x}"), "12 0");
    // The title is the terminal's own: no sequence of the name set it.
    EXPECT_NE(pane.query("#{pane_title}"), "x");
}

// The Windows console layer's own tests need a console: wine's, in a real
// terminal. They draw random frames and read them back from the console's
// cells, then wait for a key, which this test types once they wait.
TEST(RealTerminal, TheWindowsConsoleLayerPassesItsTestsOnAConsole)
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    TempDir dir;
    auto program = kavusers_command();
    program.back() = (std::filesystem::path(windows).parent_path() / "kavusers_tests.exe").string();
    program.insert(program.begin() + 1, "KAVUSERS_WAITING_MARKER=" + dir.file("waiting"));
    program.push_back("--gtest_filter=WindowsConsole.*");
    program.push_back("--gtest_output=xml:results.xml");
    TmuxPane pane(tmux, 25, 80, dir.path(), program);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dir.exists("waiting") && pane.query("#{pane_dead}") != "1" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("waiting")) << "the key test never waited:\n" << pane.screen();
    // A key typed before the wait began would count as typed ahead.
    while (pane.query("#{pane_dead}") != "1" && std::chrono::steady_clock::now() < deadline) {
        pane.send_keys("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(pane.wait_until_dead());
    EXPECT_EQ(pane.exit_status(), "0");
    ASSERT_TRUE(dir.exists("results.xml"));
    auto results = dir.read("results.xml");
    EXPECT_NE(results.find("<testsuites tests=\"2\" failures=\"0\""), std::string::npos) << results;
    EXPECT_NE(results.find("skipped=\"0\""), std::string::npos) << results;
}

// The program's one question: after a failure while it answered another, on
// a terminal, the prompt is on the screen while it waits, and one key ends
// the run. Here the exchange file cannot be made, and closing the user file
// afterwards fails as well.
TEST(RealTerminal, TheKeyPromptShowsWhileWaitingAndOneKeyEndsTheRun)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "only a fault injected by strace reaches the key prompt, and strace would trace wine";
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    REQUIRE_STRACE(strace);

    auto prepare = [](const TempDir& dir) {
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", user_file({ User("SOMEONE").security(20) }));
        std::filesystem::create_directory(dir.file("KAVUSERS.DAT"));
    };
    auto traced = [&](const TempDir& dir) {
        return strace_kavusers("/dev/null",
            { "-P", "USERS.BBS", "-P", dir.file("USERS.BBS"), "-e", "trace=close", "-e", "inject=close:error=EIO:when=1" },
            { "READ" });
    };

    TempDir piped;
    prepare(piped);
    auto expected = run_program(strace, piped.path(), traced(piped));
    ASSERT_NE(expected.out.find("(close USERS.BBS) in line 20\n"), std::string::npos) << expected.out;

    TempDir dir;
    prepare(dir);
    auto program = traced(dir);
    program.insert(program.begin(), strace);
    TmuxPane pane(tmux, 25, 80, dir.path(), program);
    ASSERT_TRUE(pane.wait_for_text(std::string(kavusers::key_prompt))) << pane.screen();
    ASSERT_TRUE(pane.wait_until_raw()) << "ended without waiting for a key";
    pane.send_keys("x");
    ASSERT_TRUE(pane.wait_until_dead()) << "still waiting after a key";

    // The standard-error line comes after the screen: the failure that was
    // being answered, then the one that was not caught.
    std::string err = "kavusers: KAVUSERS.DAT: not a regular file (the export is not complete); then USERS.BBS: "
                      "Input/output error";
    ASSERT_TRUE(expected.err.ends_with(err + "\n")) << expected.err;
    auto screen = pane.screen();
    EXPECT_EQ(screen, expected.out + std::string(kavusers::key_prompt) + "\n" + err.substr(0, 80) + "\n" + err.substr(80) + "\n");
    EXPECT_EQ(pane.exit_status(), std::to_string(expected.status));
    auto rows = std::count(screen.begin(), screen.end(), '\n');
    EXPECT_EQ(pane.query("#{cursor_y} #{cursor_x}"), std::to_string(rows) + " 0");
}

namespace {

enum class BrokenStdout { Closed, NoReader };

// Runs the binary with standard output closed or a pipe without reader;
// standard error goes to a file, read back.
RunResult run_with_broken_stdout(const std::string& dir, const std::string& word, BrokenStdout how)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    ::close(pipe_fds[0]);
    TempDir err_dir;
    auto err_path = err_dir.file("stderr");
    auto command = kavusers_command();
    command.push_back(word);
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::close(err);
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::close(null_in);
        if (how == BrokenStdout::Closed)
            ::close(1);
        else
            ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[1]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv;
        for (auto& arg : command)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    std::FILE* err = std::fopen(err_path.c_str(), "rb");
    if (err) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0)
            result.err.append(buffer, n);
        std::fclose(err);
    }
    return result;
}

}

TEST(BrokenStdout, TheRunStillDoesItsWorkAndTheUserFileGetsNoScreen)
{
    for (auto how : { BrokenStdout::Closed, BrokenStdout::NoReader }) {
        SCOPED_TRACE(how == BrokenStdout::Closed ? "standard output closed" : "a pipe nobody reads");
        TempDir normal;
        marker_and_users(normal);
        auto expected = run_kavusers(normal.path(), { "READ" });

        TempDir dir;
        marker_and_users(dir);
        auto users = dir.read("USERS.BBS");
        auto result = run_with_broken_stdout(dir.path(), "READ", how);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        EXPECT_EQ(dir.read("KAVUSERS.DAT"), normal.read("KAVUSERS.DAT"));
        EXPECT_EQ(dir.names(), normal.names());
    }
}

// KAVUSERS.EXE in DOSBox against the Linux build: the same directory and
// command words give the same files byte for byte, the same exit status and
// the same final screen, both on the redirected standard output and in video
// memory. Then what only DOS has: the replace's pending file, a read-only
// file by its DOS attribute, the PC speaker's ticks.
#include "platform/terminal.hpp"
#include "support/dosbox.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include "kavusers/run.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace test_support;

namespace {

// The build with the test hooks, which the tests read the screen and the
// tones through; the shipped one has none.
const std::string program = "test/KAVUSERS.EXE";
const std::string shipped = "KAVUSERS.EXE";

// A DOS text file of code page 437 as the Linux build writes the screen.
std::string as_linux_text(const std::string& dos)
{
    std::string text;
    for (std::size_t i = 0; i < dos.size(); ++i) {
        if (dos[i] == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n')
            continue;
        text += dos[i] == '\n' ? std::string("\n") : std::string(platform::cp437_glyph(static_cast<std::uint8_t>(dos[i])));
    }
    return text;
}

std::vector<std::string> words_of(const std::string& tail)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : tail + " ") {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

struct Scene {
    const char* what;
    std::map<std::string, std::string> files;
    std::string tail;

    // The scene's files in each directory: one for the Linux run, one for DOS.
    void lay_out(const TempDir& linux_dir, const TempDir& dos_dir) const
    {
        for (auto const& [name, bytes] : files) {
            linux_dir.write(name, bytes);
            dos_dir.write(name, bytes);
        }
    }
};

std::string sample_users()
{
    return user_file({ User("ANNE SMITH").from("TOWN").password("SECRET").time("60").phone("555-0101").security(20).fill_unused(),
        User("BOB").security(300).deleted().fill_unused(),
        User("CARL \x82\xE9").from("\xB0\xB1\xB2").security(0).fill_unused(),
        User("DORA").security(65535).fill_unused() });
}

// Levels that round: ties to the even neighbour, values just below a tie,
// exponents, the float nearest a long decimal.
const char* const fractional_levels[] = { "2.5", "3.5", "2.49999999", "509.49999", "0.49999997", "16777216e-5",
    "1.23456789e3", "65535.4", "1.5" };

std::string users_for_fractional_levels()
{
    std::vector<kavusers::UserRecord> records;
    for (std::size_t i = 0; i < std::size(fractional_levels); ++i)
        records.push_back(User("USER " + std::string(1, static_cast<char>('A' + i))).security(7).fill_unused());
    return user_file(records);
}

std::string fractional_level_changes()
{
    std::string list;
    for (std::size_t i = 0; i < std::size(fractional_levels); ++i)
        list += "USER_" + std::string(1, static_cast<char>('A' + i)) + "," + fractional_levels[i] + "\r\n";
    return list;
}

std::string with_tail_past_the_list()
{
    return user_file({ User("ANNE").security(10), User("ZED").security(0), User(""), User("AFTER END").security(5) });
}

// Every run of the test build tells how deep its stack went; the deepest run
// of each test must leave this much of the build's stack room unused, for
// the paths the tests do not take and the interrupt handlers of the BIOS and
// resident programs, which run on the same stack.
constexpr int stack_margin = 1024;

class DosEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { take_dos_stack_depths(); }
    void TearDown() override
    {
        auto depths = take_dos_stack_depths();
        if (depths.empty())
            return;
        for (auto const& depth : depths)
            EXPECT_GE(depth.used, 0) << depth.command << ": no stack report";
        auto deepest = *std::max_element(depths.begin(), depths.end(),
            [](auto const& a, auto const& b) { return a.used < b.used; });
        RecordProperty("deepest_stack", deepest.used);
        RecordProperty("deepest_stack_run", deepest.command);
        EXPECT_LE(deepest.used + stack_margin, deepest.reserved)
            << deepest.command << ": the stack went " << deepest.used << " bytes deep, which leaves less than "
            << stack_margin << " of the " << deepest.reserved << " reserved";
    }
};

const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all {
        { "no marker", { { "USERS.BBS", sample_users() } }, "READ" },
        { "no user file", { { "KAVUSERS.TMP", "" } }, "UPDATE" },
        { "unknown word", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() } }, "EXPORT" },
        { "no word", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() } }, "" },
        { "export", { { "KAVUSERS.TMP", "marker" }, { "USERS.BBS", sample_users() } }, "READ" },
        { "export in lower case after blanks", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() } }, "  read" },
        { "export of an empty user file", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", "" } }, "READ" },
        { "update without a change list", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() } }, "UPDATE" },
        { "update with changes and purges",
            { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() }, { "KAVUSERS.DAT", "BOB,0\r\nDORA,7\r\nANNE_SMITH,25\r\n" },
                { "USERS.BAC", "AN OLD BACKUP" } },
            "UPDATE" },
        { "update keeps records past the end of the list",
            { { "KAVUSERS.TMP", "" }, { "USERS.BBS", with_tail_past_the_list() }, { "KAVUSERS.DAT", "ANNE,11\r\n" } }, "update" },
        { "refused change list", { { "KAVUSERS.TMP", "" }, { "USERS.BBS", sample_users() }, { "KAVUSERS.DAT", "BOB,1O0\r\n" } },
            "UPDATE" },
        { "fractional levels",
            { { "KAVUSERS.TMP", "" }, { "USERS.BBS", users_for_fractional_levels() }, { "KAVUSERS.DAT", fractional_level_changes() } },
            "UPDATE" },
    };
    return all;
}

}

TEST_F(DosEndToEnd, EachSceneGivesTheSameFilesStatusAndScreenAsTheLinuxBuild)
{
    REQUIRE_DOS(program);
    for (auto const& scene : scenes()) {
        SCOPED_TRACE(scene.what);
        TempDir linux_dir, dos_dir;
        scene.lay_out(linux_dir, dos_dir);
        auto on_linux = run_kavusers(linux_dir.path(), words_of(scene.tail));
        auto session = run_in_dosbox(dos_dir.path(), { { program, scene.tail, { "KAVUSERS_SOUND=none" }, true } });
        ASSERT_TRUE(session.ran) << session.log;
        auto const& on_dos = session.results[0];
        EXPECT_EQ(on_dos.errorlevel, on_linux.status);
        EXPECT_EQ(dos_dir.files(), linux_dir.files());
        EXPECT_EQ(as_linux_text(on_dos.out), on_linux.out);
        EXPECT_EQ(dump_screen_text(on_dos.screen), on_linux.out);
    }
}

TEST_F(DosEndToEnd, TheShippedProgramGivesTheSameRunAndIgnoresTheTestHooksVariables)
{
    REQUIRE_DOS(shipped);
    auto const& scene = scenes()[8];
    TempDir linux_dir, dos_dir;
    scene.lay_out(linux_dir, dos_dir);
    auto on_linux = run_kavusers(linux_dir.path(), words_of(scene.tail));
    auto session = run_in_dosbox(dos_dir.path(), { { shipped, scene.tail, { "KAVUSERS_SOUND=pcspkr:D:\\TONES.TXT" }, true } });
    ASSERT_TRUE(session.ran) << session.log;
    auto const& on_dos = session.results[0];
    EXPECT_EQ(on_dos.errorlevel, on_linux.status);
    EXPECT_EQ(dos_dir.files(), linux_dir.files());
    EXPECT_EQ(as_linux_text(on_dos.out), on_linux.out);
    // Neither the screen dump, the stack report nor the tone recording was
    // made.
    EXPECT_EQ(on_dos.screen, "");
    EXPECT_EQ(dos_drive_d_file(session, "SCREEN1.BIN"), "");
    EXPECT_EQ(dos_drive_d_file(session, "STACK1.TXT"), "");
    EXPECT_EQ(dos_drive_d_file(session, "TONES.TXT"), "");
}

// The rows of an 80-column console below `screen_text` that hold the lines
// DOS wrote there, a line longer than a row joined up again.
std::vector<std::string> lines_below(const std::string& dump_text, const std::string& screen_text)
{
    std::vector<std::string> lines;
    if (!dump_text.starts_with(screen_text))
        return { "(the final screen is not at the top: " + dump_text + ")" };
    std::string rest = dump_text.substr(screen_text.size());
    std::string line;
    std::size_t at = 0;
    while (at < rest.size()) {
        auto end = rest.find('\n', at);
        auto row = rest.substr(at, end - at);
        at = end + 1;
        line += row;
        if (row.size() < 80) {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

TEST_F(DosEndToEnd, TheCauseLinesStandBelowTheFinalScreenAsOnLinuxAfterTheLockWarning)
{
    REQUIRE_DOS(program);
    for (auto i : { 1, 2, 7 }) {
        auto const& scene = scenes()[static_cast<std::size_t>(i)];
        SCOPED_TRACE(scene.what);
        TempDir linux_dir, dos_dir;
        scene.lay_out(linux_dir, dos_dir);
        auto on_linux = run_kavusers(linux_dir.path(), words_of(scene.tail));
        auto session = run_in_dosbox(dos_dir.path(), { { program, scene.tail, { "KAVUSERS_SOUND=none" }, true } });
        ASSERT_TRUE(session.ran) << session.log;
        auto below = lines_below(dump_screen_text(session.results[0].screen_at_exit), on_linux.out);
        // DOSBox has no SHARE: first the warning that the marker has no lock.
        ASSERT_FALSE(below.empty());
        EXPECT_TRUE(below[0].starts_with("kavusers: KAVUSERS.TMP: ")) << below[0];
        EXPECT_NE(below[0].find("SHARE"), std::string::npos) << below[0];
        std::string rest;
        for (std::size_t l = 1; l < below.size(); ++l)
            rest += below[l] + "\n";
        // The DOS program names its directory as DOS does.
        auto expected = on_linux.err;
        for (auto at = expected.find(linux_dir.path()); at != std::string::npos; at = expected.find(linux_dir.path()))
            expected.replace(at, linux_dir.path().size(), "C:\\");
        // Its hint names the manual that comes with it.
        if (auto at = expected.find("see man kavusers"); at != std::string::npos)
            expected.replace(at, 16, "see KAVUSERS.TXT");
        EXPECT_EQ(rest, expected);
        EXPECT_FALSE(on_linux.err.empty());
    }
}

TEST_F(DosEndToEnd, TonesFollowEachOtherTickByTickThroughTheChangePassAndThePurge)
{
    REQUIRE_DOS(program);
    TempDir dir;
    for (auto const& [name, bytes] : scenes()[8].files)
        dir.write(name, bytes);
    auto session = run_in_dosbox(dir.path(), { { program, "UPDATE", { "KAVUSERS_SOUND=pcspkr:D:\\TONES.TXT" }, false } });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(session.results[0].errorlevel, 0);
    // Three changes of three one-tick tones each, then two purged users of
    // two each; the recording's clock moves only while a tone waits, so
    // every tone starts at the tick the one before it ends.
    std::string expected;
    int tick = 1;
    for (int change = 0; change < 3; ++change) {
        for (auto hz : { 110, 500, 200 })
            expected += std::to_string(tick++) + " " + std::to_string(hz) + "\r\n";
    }
    for (int purged = 0; purged < 2; ++purged) {
        for (auto hz : { 110, 300 })
            expected += std::to_string(tick++) + " " + std::to_string(hz) + "\r\n";
    }
    expected += std::to_string(tick) + " 0\r\n";
    EXPECT_EQ(dos_drive_d_file(session, "TONES.TXT"), expected);
}

TEST_F(DosEndToEnd, AUserFileThatDosMayNotWriteEndsTheUpdateAtItsFirstChangeAsOnLinux)
{
    REQUIRE_DOS(program);
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run both builds as nobody, for whom a mode 0444 file is read-only";
    TempDir linux_dir, dos_dir;
    for (auto* dir : { &linux_dir, &dos_dir }) {
        dir->write("KAVUSERS.TMP", "");
        dir->write("USERS.BBS", sample_users());
        dir->write("KAVUSERS.DAT", "BOB,5\r\n");
        read_only_for_nobody(dir->path(), "USERS.BBS");
    }
    RunOptions linux_as_nobody;
    linux_as_nobody.as_nobody = true;
    auto on_linux = run_kavusers(linux_dir.path(), { "UPDATE" }, linux_as_nobody);
    DosOptions dos_as_nobody;
    dos_as_nobody.as_nobody = true;
    auto session = run_in_dosbox(dos_dir.path(), { { program, "UPDATE", { "KAVUSERS_SOUND=none" }, false } }, dos_as_nobody);
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(on_linux.status, 2);
    EXPECT_EQ(session.results[0].errorlevel, on_linux.status);
    EXPECT_EQ(as_linux_text(session.results[0].out), on_linux.out);
    EXPECT_EQ(dos_dir.files(), linux_dir.files());
    EXPECT_EQ(dos_dir.read("USERS.BBS"), sample_users());
}

TEST_F(DosEndToEnd, AFullDiskFailsTheExportAndTheRebuildAsOnLinuxAndLeavesTheUserFileWhole)
{
    REQUIRE_DOS(program);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a small disk of its own";
    std::vector<kavusers::UserRecord> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(User("USER NUMBER " + std::to_string(i)).password("PASSWORD").security(i % 3 == 0 ? 0 : 10).fill_unused());
    auto users = user_file(records); // 55,200 bytes: on a 64 KiB disk about 8 KiB stay free
    struct Case {
        const char* what;
        std::string tail;
        long linux_limit; // bytes a file may grow to on Linux
    } const cases[] = {
        { "export", "READ", 8000 },
        { "rebuild", "UPDATE", 8000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir linux_dir, dos_dir;
        for (auto* dir : { &linux_dir, &dos_dir }) {
            dir->write("KAVUSERS.TMP", "");
            dir->write("USERS.BBS", users);
            if (c.tail == "UPDATE")
                dir->write("KAVUSERS.DAT", "");
        }
        RunOptions limited;
        limited.file_size_limit = c.linux_limit;
        auto on_linux = run_kavusers(linux_dir.path(), words_of(c.tail), limited);
        DosOptions small_disk;
        small_disk.disk_kib = 64;
        auto session = run_in_dosbox(dos_dir.path(), { { program, c.tail, { "KAVUSERS_SOUND=none" }, false } }, small_disk);
        ASSERT_TRUE(session.ran) << session.log;
        EXPECT_EQ(on_linux.status, 2);
        EXPECT_EQ(session.results[0].errorlevel, on_linux.status);
        // The disk fills at another place than the Linux limit, so the
        // counts differ; the trap's answer at the end is the same.
        auto dos_out = as_linux_text(session.results[0].out);
        auto last_lines = [](const std::string& text) {
            auto end = text.rfind("\n\n");
            return end == std::string::npos ? text : text.substr(end);
        };
        EXPECT_EQ(last_lines(dos_out), last_lines(on_linux.out));
        EXPECT_EQ(dos_dir.read("USERS.BBS"), users);
        EXPECT_FALSE(dos_dir.exists("USERS.TMP"));
        EXPECT_FALSE(dos_dir.exists("USERS.BA~"));
    }
}

TEST_F(DosEndToEnd, ACtrlCTypedAheadStopsTheUpdateAtItsFirstRecordAndEndsWithErrorlevel130)
{
    REQUIRE_DOS(program);
    TempDir dir;
    for (auto const& [name, bytes] : scenes()[8].files)
        dir.write(name, bytes);
    auto before = dir.files();
    auto session = run_in_dosbox(dir.path(),
        { { "DOSCHECK.EXE", "STUFF", {}, false }, { program, "UPDATE", { "KAVUSERS_SOUND=none" }, false } });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(session.results[1].errorlevel, 130);
    auto out = as_linux_text(session.results[1].out);
    EXPECT_NE(out.find("\n" + std::string(kavusers::interrupted_update_message) + "\n"), std::string::npos) << out;
    EXPECT_EQ(dir.files(), before);
}

TEST_F(DosEndToEnd, AReplaceCutShortIsFinishedOrLeftToTheOperatorByTheNextRun)
{
    REQUIRE_DOS(program);
    auto users = sample_users();
    // USERS.BBS gone, its new file whole under the pending name: the next
    // run of either word puts it in place first.
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BB!", users);
        dir.write("KAVUSERS.DAT", "");
        auto session = run_in_dosbox(dir.path(), { { program, word, { "KAVUSERS_SOUND=none" }, false } });
        ASSERT_TRUE(session.ran) << session.log;
        EXPECT_EQ(session.results[0].errorlevel, 0);
        EXPECT_FALSE(dir.exists("USERS.BB!"));
        EXPECT_TRUE(dir.exists("USERS.BBS"));
        if (std::string(word) == "READ") {
            EXPECT_EQ(dir.read("USERS.BBS"), users);
        }
    }
    // The backup cut short the same way: the update finishes its rename and
    // then replaces it by the new backup.
    {
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        dir.write("USERS.BA!", "AN OLD BACKUP");
        dir.write("KAVUSERS.DAT", "");
        auto session = run_in_dosbox(dir.path(), { { program, "UPDATE", { "KAVUSERS_SOUND=none" }, false } });
        ASSERT_TRUE(session.ran) << session.log;
        EXPECT_EQ(session.results[0].errorlevel, 0);
        EXPECT_EQ(dir.read("USERS.BAC"), users);
        EXPECT_FALSE(dir.exists("USERS.BA!"));
    }
    // Both USERS.BBS and its pending file: either may be the one to keep, so
    // neither word does any work, and the line below the screen says why and
    // what to do.
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(std::string("both files, ") + word);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        dir.write("USERS.BB!", "A NEWER FILE");
        dir.write("KAVUSERS.DAT", "BOB,0\r\n");
        auto before = dir.files();
        auto session = run_in_dosbox(dir.path(), { { program, word, { "KAVUSERS_SOUND=none" }, true } });
        ASSERT_TRUE(session.ran) << session.log;
        EXPECT_EQ(session.results[0].errorlevel, 1);
        EXPECT_EQ(dir.files(), before);
        auto screen = dump_screen_text(session.results[0].screen);
        EXPECT_EQ(screen,
            "Corvane User Tracking - version 1.0\nExports and updates the BBS user file USERS.BBS\n\n\n"
            "USERS.BBS and USERS.BB! are both here - nothing was done.\n");
        EXPECT_EQ(as_linux_text(session.results[0].out), screen);
        auto below = lines_below(dump_screen_text(session.results[0].screen_at_exit), screen);
        ASSERT_EQ(below.size(), 1u);
        EXPECT_EQ(below[0],
            "kavusers: USERS.BB!: a replace of USERS.BBS was left unfinished, and either file may be the one to keep;"
            " delete the one not wanted and run again (nothing was done)");
    }
}

TEST_F(DosEndToEnd, TheReadmesStartkavBatchExportsUpdatesAndRemovesTheMarker)
{
    REQUIRE_DOS(shipped);
    TempDir dos_dir, linux_dir;
    dos_dir.write("USERS.BBS", sample_users());
    linux_dir.write("USERS.BBS", sample_users());
    // On Linux by hand, as the batch file does it.
    linux_dir.write("KAVUSERS.TMP", "STARTKAV\r\n");
    ASSERT_EQ(run_kavusers(linux_dir.path(), { "READ" }).status, 0);
    linux_dir.write("KAVUSERS.DAT", "BOB,0\r\n");
    ASSERT_EQ(run_kavusers(linux_dir.path(), { "UPDATE" }).status, 0);
    std::filesystem::remove(linux_dir.file("KAVUSERS.TMP"));

    DosCommand startkav { KAVUSERS_SOURCE_DIR "/docs/examples/dos/STARTKAV.BAT", "",
        { "PATH=D:\\", "KAVUSERS_SOUND=none" }, false, { { shipped, "KAVUSERS.EXE" }, { "DOSCHECK.EXE", "KAVWATCH.EXE" } } };
    auto session = run_in_dosbox(dos_dir.path(), { startkav });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(dos_dir.files(), linux_dir.files());
    EXPECT_EQ(session.results[0].out.find("kavusers refused"), std::string::npos) << session.results[0].out;
    EXPECT_EQ(session.results[0].out.find("kavusers failed"), std::string::npos) << session.results[0].out;
}

// Asking for help is no run: the usage or the version on standard output in
// CR LF lines, errorlevel 0, nothing on the screen or in the directory; only
// the whole tail asks.
TEST_F(DosEndToEnd, HelpAndVersionAnswerOnStandardOutputBeforeAnythingElse)
{
    REQUIRE_DOS(program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(),
        { { program, "/?", {}, true }, { program, "--help", {}, false }, { program, "-h", {}, false },
            { program, "--version", {}, false }, { program, "/? x", { "KAVUSERS_SOUND=none" }, false } });
    ASSERT_TRUE(session.ran) << session.log;
    auto const& usage = session.results[0].out;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(session.results[i].errorlevel, 0);
        EXPECT_EQ(session.results[i].out, usage);
    }
    EXPECT_TRUE(usage.starts_with("Usage: kavusers READ | UPDATE\r\n")) << usage;
    EXPECT_TRUE(usage.ends_with("See KAVUSERS.TXT.\r\n")) << usage;
    EXPECT_NE(as_linux_text(usage).find("; USERS.BAC keeps the user file as the\n"
                                        "                  changes left it (new levels, purged users at level 0)\n"),
        std::string::npos)
        << usage;
    EXPECT_NE(usage.find("--help, -h, /?"), std::string::npos) << usage;
    EXPECT_EQ(as_linux_text(usage).find('\r'), std::string::npos) << "a line without its CR LF";
    // The screen holds what the shell left there, and no title.
    auto screen = dump_screen_text(session.results[0].screen_at_exit);
    EXPECT_EQ(screen.find(std::string(kavusers::title_line)), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Usage"), std::string::npos) << screen;
    EXPECT_EQ(session.results[3].errorlevel, 0);
    EXPECT_EQ(as_linux_text(session.results[3].out), run_kavusers(dir.path(), { "--version" }).out);
    // More than the word is a command word; without a marker, the refusal.
    EXPECT_EQ(session.results[4].errorlevel, 1);
    EXPECT_EQ(dir.names(), std::vector<std::string> {});
}

// KAVUSERS_SOUND's words in any case: off is none; a value that names no
// device silences the run, and the line below the final screen says so.
TEST_F(DosEndToEnd, SoundWordsInAnyCaseAndAnUnknownOneSilencesTheRunWithAWarning)
{
    REQUIRE_DOS(program);
    TempDir dir;
    for (auto const& [name, bytes] : scenes()[8].files)
        dir.write(name, bytes);
    auto session = run_in_dosbox(dir.path(),
        { { program, "UPDATE", { "KAVUSERS_SOUND=PcSpkr:D:\\TONES.TXT" }, false },
            { program, "READ", { "KAVUSERS_SOUND=Off" }, true },
            { program, "READ", { "KAVUSERS_SOUND=loud" }, true } });
    ASSERT_TRUE(session.ran) << session.log;
    for (auto const& result : session.results)
        EXPECT_EQ(result.errorlevel, 0);
    // The lines below the final screen, each row's cut blank put back.
    auto below = [&](std::size_t i) {
        std::string text;
        auto const& result = session.results[i];
        for (auto const& line : lines_below(dump_screen_text(result.screen_at_exit), dump_screen_text(result.screen)))
            text += line + " ";
        return text;
    };
    EXPECT_EQ(below(1).find("KAVUSERS_SOUND"), std::string::npos) << below(1);
    EXPECT_TRUE(below(2).starts_with("kavusers: KAVUSERS_SOUND: \"loud\" names no tone device (auto, none, off, pcspkr, "
                                     "alsa, console); the run was silent kavusers: KAVUSERS.TMP: "))
        << below(2);
    EXPECT_TRUE(dos_drive_d_file(session, "TONES.TXT").starts_with("1 110\r\n"))
        << "the recording's word in mixed case";
}

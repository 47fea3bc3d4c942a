// Real runs of the binary in a directory shared with others: a second run at
// the same time, a file system without locks, and signals part way. The user
// file comes from `usersbbs sample`, large enough that a run lasts a while;
// the moments are taken from the run's own progress on disk (a file that
// appears or grows), so that each test lands where it means to.
#include "kavusers/run.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef USERSBBS_BINARY

using namespace test_support;
using namespace std::chrono_literals;

namespace {

constexpr int sample_users = 100000;

// Every file of a directory and its bytes.
using Snapshot = std::map<std::string, std::string>;

// A sample BBS directory whose KAVUSERS.DAT is the sample's change list.
class SampleDirectory {
public:
    SampleDirectory()
    {
        auto made = run_program(USERSBBS_BINARY, m_dir.path(), { "sample", ".", std::to_string(sample_users) });
        if (made.status != 0)
            throw std::runtime_error("usersbbs sample failed: " + made.err);
        m_dir.write("KAVUSERS.DAT", m_dir.read("CHANGES.DAT"));
        m_dir.write("KAVUSERS.TMP", "");
        std::filesystem::remove(m_dir.file("CHANGES.DAT"));
    }

    void lay_out(const TempDir& dir) const
    {
        for (auto const& name : m_dir.names())
            std::filesystem::copy_file(m_dir.file(name), dir.file(name));
    }

    // What a lone run of `word` leaves, and its final screen.
    const std::pair<Snapshot, RunResult>& lone(const std::string& word) const
    {
        auto found = m_lone.find(word);
        if (found != m_lone.end())
            return found->second;
        TempDir dir;
        lay_out(dir);
        auto result = run_kavusers(dir.path(), { word });
        if (result.status != 0)
            throw std::runtime_error("the lone " + word + " run failed:\n" + result.out + result.err);
        return m_lone.emplace(word, std::make_pair(dir.files(), result)).first->second;
    }

    Snapshot original() const { return m_dir.files(); }

private:
    TempDir m_dir;
    mutable std::map<std::string, std::pair<Snapshot, RunResult>> m_lone;
};

const SampleDirectory& sample()
{
    static const SampleDirectory directory;
    return directory;
}

bool has_ended(int pid)
{
    siginfo_t info {};
    // Looks without reaping, so that finish_program still gets the status.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until `reached` holds while the program still runs; false when it
// ended first.
bool wait_for(const StartedProgram& program, const std::function<bool()>& reached)
{
    bool got_there = false;
    wait_until([&] { return (got_there = reached()) || has_ended(program.pid); }, 60s, 200us);
    return got_there && !has_ended(program.pid);
}

std::uintmax_t size_of(const TempDir& dir, const char* name)
{
    std::error_code error;
    auto size = std::filesystem::file_size(dir.file(name), error);
    return error ? 0 : size;
}

// A moment of a run, told by what it has put on disk.
struct Moment {
    const char* what;
    const char* word;
    std::function<bool(const TempDir&)> reached;
};

const std::vector<Moment>& moments()
{
    static const std::vector<Moment> list {
        { "READ exporting", "READ", [](const TempDir& dir) { return size_of(dir, "KAVUSERS.DA~") > 300'000; } },
        { "UPDATE in the change pass", "UPDATE", [](const TempDir& dir) { return size_of(dir, "USERS.BA~") > 0; } },
        { "UPDATE in the rebuild", "UPDATE", [](const TempDir& dir) { return size_of(dir, "USERS.TMP") > 0; } },
    };
    return list;
}

const std::string refused_screen
    = title_block_text() + "\n" + std::string(kavusers::another_run_message) + "\n";

// The refusal of a run while `pid`, a kavusers run as root, holds the lock.
std::string held_by_run(int pid)
{
    return "kavusers: KAVUSERS.TMP: its lock is held by process " + std::to_string(pid)
        + " (kavusers) of user root (nothing was done)\n";
}

bool is_temporary(const std::string& name)
{
    return name == "USERS.TMP" || name == "USERS.BA~" || name == "KAVUSERS.DA~";
}

}

TEST(OneRunAtATime, ASecondRunIsRefusedAndTheFirstLeavesALoneRunsResult)
{
    SilentTones silent;
    struct Start {
        const char* when;
        std::function<bool(const TempDir&)> reached; // nullptr: at once
        const char* first_word;
    };
    std::vector<Start> starts;
    for (auto word : { "READ", "UPDATE" })
        starts.push_back({ "at the same moment", nullptr, word });
    for (auto const& moment : moments())
        starts.push_back({ moment.what, moment.reached, moment.word });

    int overlaps = 0;
    for (auto const& start : starts) {
        for (auto second_word : { "READ", "UPDATE" }) {
            SCOPED_TRACE(std::string(start.first_word) + " then " + second_word + ", the second started "
                + start.when);
            TempDir dir;
            sample().lay_out(dir);
            auto first = start_kavusers(dir.path(), { start.first_word });
            if (start.reached) {
                ASSERT_TRUE(wait_for(first, [&] { return start.reached(dir); })) << "the first run ended too soon";
                // Held where it is until the second has had its turn: a run
                // is soon over, and a busy machine may start the second late.
                ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
                siginfo_t stopped {};
                ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first.pid), &stopped, WSTOPPED), 0);
            }
            auto second = start_kavusers(dir.path(), { second_word });
            auto second_result = finish_program(second);
            if (start.reached) {
                ASSERT_EQ(::kill(first.pid, SIGCONT), 0);
            }
            auto first_result = finish_program(first);
            ++overlaps;

            // At the same moment either may win; once the first works, it has.
            bool first_won = first_result.status == 0;
            auto const& winner = first_won ? first_result : second_result;
            auto const& loser = first_won ? second_result : first_result;
            EXPECT_TRUE(first_won || !start.reached);
            EXPECT_EQ(winner.status, 0) << winner.out << winner.err;
            EXPECT_EQ(loser.status, 1) << loser.out << loser.err;
            EXPECT_EQ(loser.out, refused_screen);
            EXPECT_EQ(loser.err, held_by_run(first_won ? first.pid : second.pid));
            auto const& lone = sample().lone(first_won ? start.first_word : second_word);
            EXPECT_EQ(winner.out, lone.second.out);
            EXPECT_TRUE(dir.files() == lone.first) << "the files are not those of a lone run";
        }
    }
    std::cout << "[ overlap  ] " << overlaps << " pairs of runs at once\n";
}

// A start-up script may delete the marker as it ends and the next one make it
// anew while a run still works: that lets no second run in.
TEST(OneRunAtATime, AMarkerMadeAnewLetsNoSecondRunIn)
{
    SilentTones silent;
    TempDir dir;
    sample().lay_out(dir);
    auto first = start_kavusers(dir.path(), { "UPDATE" });
    ASSERT_TRUE(wait_for(first, [&] { return size_of(dir, "USERS.BA~") > 0; })) << "the first run ended too soon";
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
    siginfo_t stopped {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first.pid), &stopped, WSTOPPED), 0);
    std::filesystem::remove(dir.file("KAVUSERS.TMP"));
    dir.write("KAVUSERS.TMP", "");
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(word);
        auto second = run_kavusers(dir.path(), { word });
        EXPECT_EQ(second.status, 1) << second.out << second.err;
        EXPECT_EQ(second.out, refused_screen);
        EXPECT_EQ(second.err, held_by_run(first.pid));
    }
    ASSERT_EQ(::kill(first.pid, SIGCONT), 0);
    auto first_result = finish_program(first);
    EXPECT_EQ(first_result.status, 0) << first_result.err;
    EXPECT_TRUE(dir.files() == sample().lone("UPDATE").first) << "the files are not those of a lone run";
}

// Any account that may read the directory can lock it: the refusal names
// the holder, here another account's program that is no run at all, and
// never passes a control byte of its name to the terminal.
TEST(OneRunAtATime, TheRefusalNamesWhoHoldsTheLock)
{
    SilentTones silent;
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to lock the directory as nobody";
    struct Holder {
        const char* program; // a copy of flock of this name
        const char* shown;
    } const holders[] = { { "flock", "flock" }, { "\x1b[2Jlock", "\\x1B[2Jlock" } };
    for (auto const& h : holders) {
        SCOPED_TRACE(h.shown);
        TempDir dir, programs;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", "");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(programs.path().c_str(), 0755), 0);
        auto program = programs.file(h.program);
        std::filesystem::copy_file("/usr/bin/flock", program);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        auto holder = start_program("/usr/bin/setpriv", dir.path(),
            { "--reuid=nobody", "--regid=nogroup", "--clear-groups", program, "-n", dir.path(), "sleep", "30" });
        auto locked = [&] {
            int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            return held;
        };
        for (int i = 0; i < 500 && !locked(); ++i)
            std::this_thread::sleep_for(10ms);
        auto result = run_kavusers(dir.path(), { "READ" });
        ::kill(holder.pid, SIGKILL);
        finish_program(holder);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, refused_screen);
        // setpriv became the holder, which keeps the lock while sleep runs.
        EXPECT_EQ(result.err,
            "kavusers: KAVUSERS.TMP: its lock is held by process " + std::to_string(holder.pid) + " (" + h.shown
                + ") of user nobody (nothing was done)\n");
        EXPECT_FALSE(dir.exists("KAVUSERS.DAT"));
    }
}

TEST(OneRunAtATime, WithoutLocksTheRunGoesOnAndSaysSo)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", "");
    // As on a network file system whose server keeps no locks.
    auto result = run_program(strace, dir.path(), strace_kavusers("/dev/null", { "-e", "inject=flock:error=ENOLCK" }, { "READ" }));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + "\n", title_block_text()) << "the screen of an empty export";
    EXPECT_EQ(result.err,
        "kavusers: KAVUSERS.TMP: cannot be locked (" + std::string(std::strerror(ENOLCK))
            + "); a second run at the same time is not kept out\n");
    EXPECT_TRUE(dir.exists("KAVUSERS.DAT"));
}

namespace {

const char* name_of(int signal_number)
{
    switch (signal_number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    }
    return "SIGHUP";
}

}

TEST(Interruption, ASignalPartWayStopsTheRunCleanlyAndARerunFinishes)
{
    SilentTones silent;
    int signalled = 0;
    for (auto const& moment : moments()) {
        for (int signal_number : { SIGINT, SIGTERM, SIGHUP }) {
            SCOPED_TRACE(std::string(name_of(signal_number)) + ", " + moment.what);
            bool update = std::string(moment.word) == "UPDATE";
            TempDir dir;
            sample().lay_out(dir);
            auto run = start_kavusers(dir.path(), { moment.word });
            ASSERT_TRUE(wait_for(run, [&] { return moment.reached(dir); })) << "the run ended too soon";
            ::kill(run.pid, signal_number);
            auto result = finish_program(run);
            ++signalled;

            EXPECT_EQ(result.signal, signal_number) << "status " << result.status;
            auto message = update ? kavusers::interrupted_update_message : kavusers::interrupted_export_message;
            // The message starts a row; what an earlier panel left further
            // along that row may still stand after it, as on the screen.
            EXPECT_NE(result.out.find("\n" + std::string(message)), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "kavusers: interrupted by " + std::string(name_of(signal_number))
                    + (update ? " (USERS.BBS is as it was)\n" : " (KAVUSERS.DAT is not complete)\n"));
            auto files = dir.files();
            auto original = sample().original();
            for (auto const& [name, bytes] : original) {
                if (name != "KAVUSERS.DAT" || update) {
                    EXPECT_TRUE(files[name] == bytes) << name << " changed";
                }
            }
            for (auto const& [name, bytes] : files)
                EXPECT_FALSE(is_temporary(name)) << name << " left behind";
            if (!update) {
                EXPECT_LT(files["KAVUSERS.DAT"].size(), sample().lone("READ").first.at("KAVUSERS.DAT").size());
            }

            auto rerun = run_kavusers(dir.path(), { moment.word });
            EXPECT_EQ(rerun.status, 0);
            EXPECT_TRUE(dir.files() == sample().lone(moment.word).first) << "the rerun did not finish the job";
        }
    }
    std::cout << "[ signals  ] " << signalled << " runs stopped part way\n";
}

TEST(Interruption, ASignalAfterTheReplaceLetsTheRunFinishThenEndsIt)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    auto scene = small_update_scenes().front().second;
    auto reference = reference_run(scene);
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(name_of(signal_number));
        TempDir dir;
        scene.lay_out(dir);
        // The signal comes with the rename that replaces USERS.BBS.
        FileCall replace { "renameat2", 2, "USERS.TMP", "renameat2(\"USERS.TMP\", \"USERS.BBS\")" };
        auto result = run_update_injected(strace, dir.path(), replace, std::string("signal=") + name_of(signal_number));
        EXPECT_EQ(result.signal, signal_number) << "status " << result.status;
        EXPECT_EQ(result.out, reference.screen);
        EXPECT_EQ(dir.read("USERS.BBS"), reference.rebuilt);
        EXPECT_EQ(dir.read("USERS.BAC"), reference.changed);
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
        EXPECT_NE(result.err.find("kavusers: " + std::string(name_of(signal_number))
                      + " came too late to stop the run, which was finished\n"),
            std::string::npos)
            << result.err;
    }
}

// usersbbs under kavusers' rules: root in another account's directory works
// as that account (what it makes is the account's, a link the account put
// there leads nowhere the account could not go), root in its own directory
// stays root, and a directory whose owner has no account is refused before
// anything, its name escaped on standard error.
TEST(UsersbbsAsRoot, WorksAsTheDirectorysOwner)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root";
    auto* entry = ::getpwnam("nobody");
    ASSERT_NE(entry, nullptr);
    uid_t nobody = entry->pw_uid;
    for (bool owned_by_nobody : { true, false }) {
        SCOPED_TRACE(owned_by_nobody ? "in nobody's directory" : "in root's directory");
        TempDir dir;
        if (owned_by_nobody)
            give_to_nobody(dir.path());
        auto made = run_program(USERSBBS_BINARY, dir.path(), { "sample", "bbs", "3" });
        ASSERT_EQ(made.status, 0) << made.err;
        for (auto name : { "bbs", "bbs/USERS.BBS", "bbs/CHANGES.DAT" }) {
            struct stat st {};
            ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, owned_by_nobody ? nobody : 0u) << name;
        }
    }

    // The account is the one whose directory the files are in, wherever the
    // run was started: not the current directory's owner.
    struct Case {
        const char* what;
        bool here_nobodys;
        bool through_roots_link; // "linked", root's link in `here` to `there`
    } const cases[] = {
        { "started in nobody's directory, made in root's", true, false },
        { "started in root's directory, made in nobody's", false, false },
        { "made in nobody's directory through root's link", false, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here, there;
        give_to_nobody(c.here_nobodys ? here.path() : there.path());
        std::filesystem::create_directory_symlink(there.path(), here.file("linked"));
        // So that nobody may look names up in root's directory too.
        ASSERT_EQ(::chmod(here.path().c_str(), 0755), 0);
        auto made = run_program(
            USERSBBS_BINARY, here.path(), { "sample", c.through_roots_link ? "linked/bbs" : there.file("bbs"), "3" });
        ASSERT_EQ(made.status, 0) << made.err;
        for (auto name : { "bbs", "bbs/USERS.BBS" }) {
            struct stat st {};
            ASSERT_EQ(::stat(there.file(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, c.here_nobodys ? 0u : nobody) << name;
        }
    }

    // The account's link at USERS.BBS and KAVUSERS.DAT to a file only root
    // may read.
    TempDir dir, outside;
    ASSERT_EQ(::chmod(outside.path().c_str(), 0700), 0);
    std::string secret(184 * 2, 'S');
    std::copy_n("\x06SECRET", 7, secret.begin());
    outside.write("SECRET", secret + "\r\n");
    std::filesystem::create_symlink(outside.file("SECRET"), dir.file("USERS.BBS"));
    std::filesystem::create_symlink(outside.file("SECRET"), dir.file("KAVUSERS.DAT"));
    give_to_nobody(dir.path());
    for (auto const& args : { std::vector<std::string> { "list" }, std::vector<std::string> { "changes" } }) {
        SCOPED_TRACE(args.front());
        auto shown = run_program(USERSBBS_BINARY, dir.path(), args);
        EXPECT_NE(shown.status, 0);
        EXPECT_EQ((shown.out + shown.err).find("SECRET"), std::string::npos) << shown.out << shown.err;
    }

    // The account's link to root's directory, on the way to a user file
    // named from root's own directory, leads root's rights nowhere either,
    // nor when root's own link leads on to it: what a link leads to is
    // judged a name at a time, not only where it ends.
    for (bool through_roots_link : { false, true }) {
        SCOPED_TRACE(through_roots_link ? "through root's link" : "named directly");
        TempDir here, bbs, vault;
        ASSERT_EQ(::chmod(vault.path().c_str(), 0700), 0);
        vault.write("USERS.BBS", secret);
        std::filesystem::create_directory_symlink(vault.path(), bbs.file("linked"));
        give_to_nobody(bbs.path());
        std::filesystem::create_directory_symlink(bbs.file("linked"), here.file("roots"));
        auto shown = run_program(USERSBBS_BINARY, here.path(),
            { "list", through_roots_link ? "roots/USERS.BBS" : bbs.file("linked/USERS.BBS") });
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ((shown.out + shown.err).find("SECRET"), std::string::npos) << shown.out << shown.err;
    }

    // A loop of root's links ends the walk with a refusal.
    {
        TempDir here;
        std::filesystem::create_directory_symlink("b", here.file("a"));
        std::filesystem::create_directory_symlink("a", here.file("b"));
        auto refused = run_program(USERSBBS_BINARY, here.path(), { "list", "a/USERS.BBS" });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
            "usersbbs: " + here.file("a")
                + ": cannot tell who owns it: Too many levels of symbolic links (nothing was done)\n");
    }

    constexpr uid_t no_account = 54321;
    if (::getpwuid(no_account))
        GTEST_SKIP() << "user id 54321 has an account here";
    // The refusal names the directory, also when root's link leads to it.
    TempDir parent, here;
    auto bbs = parent.file("bbs\x1B]0;owned\a");
    std::filesystem::create_directory(bbs);
    ASSERT_EQ(::chown(bbs.c_str(), no_account, no_account), 0);
    std::filesystem::create_directory_symlink(bbs, here.file("linked"));
    for (auto const& [started_in, made] : { std::pair { bbs, "made" }, std::pair { here.path(), "linked/made" } }) {
        SCOPED_TRACE(made);
        auto refused = run_program(USERSBBS_BINARY, started_in, { "sample", made, "3" });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
            "usersbbs: " + parent.path() + "/bbs\\x1B]0;owned\\x07"
                + ": owned by user id 54321, which has no entry in the user database, so a run as root cannot work as "
                  "its owner (nothing was done)\n");
        EXPECT_FALSE(std::filesystem::exists(bbs + "/made"));
    }
}

// Root stays root only in its own directories, and a directory in one of
// them that another account may write could be swapped for that account's
// link between root's look and root's use: root makes and reads nothing
// through it. A sticky bit keeps other accounts off root's names.
TEST(UsersbbsAsRoot, GoesThroughNoDirectoryOtherAccountsMayWrite)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root";
    struct Case {
        mode_t mode;
        bool refused;
    } const cases[] = { { 0777, true }, { 0775, false }, { 01777, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        auto made = run_program(USERSBBS_BINARY, "/", { "sample", dir.file("bbs"), "3" });
        EXPECT_EQ(made.status, c.refused ? 1 : 0) << made.err;
        EXPECT_EQ(std::filesystem::exists(dir.file("bbs/USERS.BBS")), !c.refused);
        if (c.refused) {
            EXPECT_NE(made.err.find(dir.path() + ": other accounts may write it"), std::string::npos) << made.err;
            EXPECT_NE(made.err.find("(nothing was done)"), std::string::npos) << made.err;
            // Its own files are made and read there as before, named from
            // outside or from within.
            auto here = run_program(USERSBBS_BINARY, "/", { "sample", dir.path(), "3" });
            EXPECT_EQ(here.status, 0) << here.err;
            for (auto const& args : { std::vector<std::string> { "list", dir.file("USERS.BBS") },
                     std::vector<std::string> { "list" }, std::vector<std::string> { "list", "./USERS.BBS" },
                     std::vector<std::string> { "changes", "./CHANGES.DAT" } }) {
                auto listed = run_program(USERSBBS_BINARY, args.size() > 1 && args[1][0] == '/' ? "/" : dir.path(), args);
                EXPECT_EQ(listed.status, 0) << args.back() << ": " << listed.err;
            }
        }
    }
}

#endif

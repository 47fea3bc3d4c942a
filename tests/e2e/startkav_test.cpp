// The example start-up scripts, run as they stand: each removes only a marker
// it made, and finds the programs where either install prefix puts them. Run
// by root, the Linux script works as the BBS directory's owner, makes its
// marker so that nothing put at that name is opened, and keeps dated copies
// of the backup.
#ifdef USERSBBS_BINARY
#include "e2e/sample_board.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <grp.h>
#include <optional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// The path is joined at compile time from adjacent string literals, so KAVUSERS_SOURCE_DIR must be
// a literal too. The script is run where it lies in the source tree, while the working directory
// is the test's own.
const std::string script = KAVUSERS_SOURCE_DIR "/docs/examples/startkav.sh";

// This build's programs first on the PATH, as an installed system finds them.
std::string build_path()
{
    // The system directories stay at the end because the tracker scripts call cp and rm. The last
    // lines of a tracker's PATH are compared with this exact string in
    // AddsBothInstallPrefixesToThePath, so a change here carries over to that test.
    return fs::path(KAVUSERS_BINARY).parent_path().string() + ":" + fs::path(USERSBBS_BINARY).parent_path().string()
        + ":/usr/bin:/bin";
}

// Needs tracker.sh in the directory beforehand, since TRACKER names it without a path.
RunResult run_script(const TempDir& dir, const std::string& path)
{
    RunOptions options;
    options.environment = { "PATH=" + path, "BBS=" + dir.path(), "TRACKER=sh tracker.sh" };
    options.time_limit_seconds = 120;
    return run_program("/bin/sh", dir.path(), { script }, options);
}

}

TEST(StartUpScript, RemovesOnlyTheMarkerItMade)
{
    // The text holds {dir} because the table of cases is built before any temporary directory
    // exists; the loop puts the real path in, and the second run's answer gets a dot.
    auto busy = [](const std::string& marker) {
        return "startkav: {dir}/" + marker
            + " is there already: another run is working, or one was cut short (remove it if none is); nothing was "
              "done\n";
    };
    // In the second-run case the tracker itself starts the script again while the first run's
    // marker is there. That inner run is refused with 1, the marker is still found, and
    // second.status ends up as "1" and "kept" on two lines.
    struct Case {
        const char* what;
        const char* marker_name;
        const char* marker_before; // nullptr: none
        // The tracking program: it runs while the script's marker is there.
        const char* tracker;
        int status;
        std::string error; // how standard error ends
        // Whether the bytes of USERS.BBS differ after the run.
        bool updated;
    } const cases[] = {
        { "another script's marker is there", "KAVUSERS.TMP", "OTHER\r\n", "cp CHANGES.DAT KAVUSERS.DAT\n", 1,
            busy("KAVUSERS.TMP"), false },
        { "another program's marker in lower case, which kavusers also takes", "kavusers.tmp", "OTHER\r\n",
            "cp CHANGES.DAT KAVUSERS.DAT\n", 1, busy("kavusers.tmp"), false },
        { "a second run while the first works: refused, the first's marker stays", "KAVUSERS.TMP", nullptr,
            "cp CHANGES.DAT KAVUSERS.DAT\n"
            "BBS=. TRACKER=false sh " KAVUSERS_SOURCE_DIR "/docs/examples/startkav.sh 2>second.err\n"
            "echo $? >second.status\n"
            "[ -e KAVUSERS.TMP ] && echo kept >>second.status\n",
            0, "", true },
        { "kavusers refuses: the script's own marker goes", "KAVUSERS.TMP", nullptr, "rm -f KAVUSERS.DAT\n", 1,
            "startkav: kavusers UPDATE ended with status 1\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, c.marker_name, c.marker_before));
        dir.write("tracker.sh", c.tracker);
        // Read before the script runs, as the comparison at the end needs the untouched bytes.
        auto users = dir.read("USERS.BBS");

        auto result = run_script(dir, build_path());
        EXPECT_EQ(result.status, c.status) << result.err;
        auto error = c.error;
        // The 5 is the length of "{dir}". Messages without it, such as the one for a refused
        // UPDATE, pass through unchanged.
        if (auto at = error.find("{dir}"); at != std::string::npos)
            error.replace(at, 5, dir.path());
        // An empty text needs its own branch: every string ends with the empty string, so
        // ends_with would accept whatever was printed.
        if (error.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // Only the end is compared, which leaves room for messages that the programs print
            // ahead of the script's own.
            EXPECT_TRUE(result.err.ends_with(error)) << result.err;
        }
        // Two proofs of a refusal: the other run's marker keeps its bytes, and KAVUSERS.DAT is
        // absent although the tracker in these cases would have copied it into place.
        if (c.marker_before) {
            EXPECT_EQ(dir.read(c.marker_name), c.marker_before);
            EXPECT_FALSE(dir.exists("KAVUSERS.DAT")) << "nothing was run";
        } else {
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
        }
        // Equal bytes are expected exactly when no update is; with updated true, the comparison
        // must come out false.
        EXPECT_EQ(dir.read("USERS.BBS") == users, !c.updated);
        // A case whose tracker starts a second run must find its answer.
        if (std::string_view(c.tracker).find("second.status") != std::string_view::npos) {
            ASSERT_TRUE(dir.exists("second.status"));
            EXPECT_EQ(dir.read("second.status"), "1\nkept\n");
            auto second = busy("KAVUSERS.TMP");
            // The inner run was given BBS=. and so names the marker as ./KAVUSERS.TMP.
            second.replace(second.find("{dir}"), 5, ".");
            EXPECT_EQ(dir.read("second.err"), second);
        }
    }
}

TEST(StartUpScript, AddsBothInstallPrefixesToThePath)
{
    TempDir dir;
    ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
    dir.write("tracker.sh", "echo \"$PATH\" >path.txt; cp CHANGES.DAT KAVUSERS.DAT\n");
    auto result = run_script(dir, build_path());
    ASSERT_EQ(result.status, 0) << result.err;
    // The caller's PATH first: a sysop who names a build gets that build.
    EXPECT_EQ(dir.read("path.txt"), build_path() + ":/usr/local/bin:/usr/bin:/bin\n");
}

namespace {

// The board's account, with a group of its own besides its primary one, as
// a BBS account often has (made here if missing; other test runs may make
// them at the same time, so "already exists" is no failure).
struct Board {
    uid_t uid = 0;
    gid_t gid = 0;
    gid_t extra_gid = 0; // a group it is in besides its own
};

std::optional<Board> board_account()
{
    if (::geteuid() != 0)
        return std::nullopt;
    run_program("/usr/sbin/groupadd", "/", { "kavstartops" });
    run_program("/usr/sbin/useradd", "/", { "-M", "-s", "/usr/sbin/nologin", "-G", "kavstartops", "kavstart" });
    run_program("/usr/sbin/usermod", "/", { "-aG", "kavstartops", "kavstart" });
    auto* user = ::getpwnam("kavstart");
    auto* group = ::getgrnam("kavstartops");
    if (!user || !group)
        return std::nullopt;
    return Board { user->pw_uid, user->pw_gid, group->gr_gid };
}

void give(const std::string& path, uid_t uid, gid_t gid)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
        for (auto const& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
}

struct stat status_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The script and kavusers where any account can run them (the build tree
// may lie under /root), with room for stand-ins of the commands it uses.
struct Installed {
    Installed()
    {
        fs::permissions(bin.path(), fs::perms(0755));
        for (auto const& from : { std::string(KAVUSERS_BINARY), script }) {
            auto to = bin.file(fs::path(from).filename().string());
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms(0755));
        }
    }
    // A command of the PATH that first runs `lines`, then the real one.
    void stand_in(const std::string& name, const std::string& lines) const
    {
        bin.write(name, "#!/bin/sh\n" + lines + "\nexec /usr/bin/" + name + " \"$@\"\n");
        fs::permissions(bin.file(name), fs::perms(0755));
    }
    // The script run as cron runs it: from a clean environment, root's umask
    // 077, started from /, the variables given and nothing else.
    // `wrapper` goes before the shell that runs the script (strace, say).
    RunResult run(const TempDir& dir, std::vector<std::string> variables = {},
        std::vector<std::string> wrapper = {}) const
    {
        RunOptions options;
        options.time_limit_seconds = 30; // a marker opened at a FIFO never returns
        return run_program("/bin/sh", "/", arguments(dir, variables, wrapper), options);
    }
    // The same, not waited for; its process is the script's.
    StartedProgram start(const TempDir& dir) const
    {
        RunOptions options;
        options.time_limit_seconds = 30;
        return start_program("/bin/sh", "/", arguments(dir, {}, {}), options);
    }
    std::vector<std::string> arguments(const TempDir& dir, const std::vector<std::string>& variables,
        const std::vector<std::string>& wrapper) const
    {
        std::vector<std::string> args { "-c", "umask 077; exec /usr/bin/env -i \"$@\"", "sh",
            "PATH=" + bin.path() + ":/usr/bin:/bin", "BBS=" + dir.path(), "TRACKER=sh tracker.sh",
            "KAVUSERS_SOUND=none" };
        args.insert(args.end(), variables.begin(), variables.end());
        args.insert(args.end(), wrapper.begin(), wrapper.end());
        args.insert(args.end(), { "/bin/sh", bin.file("startkav.sh") });
        return args;
    }
    TempDir bin;
};

// A sample BBS directory of the board's account, with the tracking program
// `tracker`; the user file is of the account's second group, 0640.
void lay_out_board(const TempDir& dir, const Board& board, const std::string& tracker)
{
    ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
    dir.write("tracker.sh", tracker);
    ASSERT_NO_FATAL_FAILURE(give(dir.path(), board.uid, board.gid));
    ASSERT_EQ(::chown(dir.file("USERS.BBS").c_str(), board.uid, board.extra_gid), 0);
    fs::permissions(dir.file("USERS.BBS"), fs::perms(0640));
    fs::permissions(dir.path(), fs::perms(0755));
}

std::vector<std::string> names_under(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> backups_of(const TempDir& dir)
{
    std::vector<std::string> names;
    if (fs::is_directory(dir.file("backups"))) {
        for (auto const& entry : fs::directory_iterator(dir.file("backups")))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(StartUpScriptAsRoot, WorksAsTheDirectorysOwnerForEverythingTheTrackerIncluded)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    Installed installed;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board, "id -u >ids; id -G >>ids; cp CHANGES.DAT KAVUSERS.DAT\n"));

    auto result = installed.run(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.read("ids"),
        std::to_string(board->uid) + "\n" + std::to_string(board->gid) + " " + std::to_string(board->extra_gid) + "\n")
        << "the tracker runs as the owner, with the owner's groups";
    EXPECT_EQ(names_in(dir.read("USERS.BBS")).size(), 10u) << "updated";
    for (auto const& name : names_under(dir.path())) {
        SCOPED_TRACE(name);
        EXPECT_EQ(status_of(dir.file(name)).st_uid, board->uid) << "root made no name in the directory";
    }
    auto copies = backups_of(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("USERS.BAC.20")) << copies[0];
    auto copy = status_of(dir.file("backups/" + copies[0]));
    EXPECT_EQ(dir.read("backups/" + copies[0]), dir.read("USERS.BAC"));
    EXPECT_EQ(copy.st_uid, board->uid);
    EXPECT_EQ(copy.st_gid, board->extra_gid) << "the user file's group";
    EXPECT_EQ(copy.st_mode & 07777, 0640u) << "the user file's mode";
    EXPECT_EQ(status_of(dir.file("backups")).st_mode & 07777, 0700u);
    EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
}

// The ACL of the user file goes with the copy whole; a default ACL of
// backups/ gives it nothing the user file does not.
TEST(StartUpScriptAsRoot, ACopyOfTheBackupTakesTheUserFilesAclAndNoneOfTheDirectorys)
{
    auto board = board_account();
    if (!board || ::access("/usr/bin/setfacl", X_OK) != 0)
        GTEST_SKIP() << "needs root, to make the board's account, and setfacl (Debian's acl)";
    auto acl_of = [](const std::string& path) {
        return run_program("/usr/bin/getfacl", "/", { "-cp", "--", path }).out;
    };
    struct Case {
        const char* what;
        const char* user_file_acl; // setfacl -m entries, or none
        const char* backups_default_acl;
    } const cases[] = {
        { "a named reader and a narrowed group", "u:nobody:r,g::-,m::r", nullptr },
        { "a default ACL on backups/", nullptr, "u:nobody:r,g::r" },
        { "both", "u:nobody:r,g::-,m::r", "u:daemon:rw" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Installed installed;
        // The user file as the update leaves it, with this ACL.
        if (c.user_file_acl) {
            fs::rename(installed.bin.file("kavusers"), installed.bin.file("kavusers.real"));
            installed.bin.write("kavusers",
                "#!/bin/sh\n\"$0.real\" \"$@\" || exit\n"
                "[ \"$1\" != UPDATE ] || setfacl -m "
                    + std::string(c.user_file_acl) + " USERS.BBS\n");
            fs::permissions(installed.bin.file("kavusers"), fs::perms(0755));
        }
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board, "cp CHANGES.DAT KAVUSERS.DAT\n"));
        if (c.backups_default_acl) {
            fs::create_directory(dir.file("backups"));
            ASSERT_EQ(::chown(dir.file("backups").c_str(), board->uid, board->gid), 0);
            ASSERT_EQ(run_program("/usr/bin/setfacl", "/",
                          { "-d", "-m", c.backups_default_acl, dir.file("backups") }).status, 0);
        }
        auto result = installed.run(dir);
        ASSERT_EQ(result.status, 0) << result.err;
        auto copies = backups_of(dir);
        ASSERT_EQ(copies.size(), 1u);
        auto copy = dir.file("backups/" + copies[0]);
        EXPECT_EQ(acl_of(copy), acl_of(dir.file("USERS.BBS")));
        if (c.user_file_acl) {
            EXPECT_NE(acl_of(copy).find("user:nobody:r--"), std::string::npos) << acl_of(copy);
        } else {
            EXPECT_EQ(status_of(copy).st_mode & 07777, status_of(dir.file("USERS.BBS")).st_mode & 07777);
        }
    }
}

// Where the user file's group cannot be given to the copy (the system
// refuses the change), the copy is its owner's alone, and standard error
// says so; the status stays 0.
TEST(StartUpScriptAsRoot, ACopyThatCannotTakeTheGroupIsReadableByItsOwnerOnly)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    Installed installed;
    installed.bin.write("chgrp", "#!/bin/sh\necho \"chgrp: changing group: Operation not permitted\" >&2\nexit 1\n");
    fs::permissions(installed.bin.file("chgrp"), fs::perms(0755));
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board, "cp CHANGES.DAT KAVUSERS.DAT\n"));

    auto result = installed.run(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    auto copies = backups_of(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(result.err,
        "startkav: " + dir.path() + "/backups/" + copies[0]
            + ": the group of USERS.BBS could not be given to it (the script works as kavstart); it is readable by its "
              "owner only\n");
    auto copy = status_of(dir.file("backups/" + copies[0]));
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.read("backups/" + copies[0]), dir.read("USERS.BAC"));
}

// Another account that can write the directory swaps a link in for the
// backup or the user file once the update is done: the copy is then of no
// other file, and takes no other file's mode.
TEST(StartUpScriptAsRoot, ALinkPutAtTheBackupOrTheUserFileIsNeitherCopiedNorFollowedForTheMode)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    struct Case {
        const char* name;
        fs::perms target_mode;
    } const cases[] = { { "USERS.BAC", fs::perms(0600) }, { "USERS.BBS", fs::perms(0644) } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        TempDir dir, outside;
        outside.write("PRIVATE", "the owner's own\n");
        fs::permissions(outside.file("PRIVATE"), c.target_mode);
        ASSERT_NO_FATAL_FAILURE(give(outside.path(), board->uid, board->gid));
        fs::permissions(outside.path(), fs::perms(0755));
        fs::rename(installed.bin.file("kavusers"), installed.bin.file("kavusers.real"));
        installed.bin.write("kavusers",
            "#!/bin/sh\n\"$0.real\" \"$@\" || exit\n[ \"$1\" != UPDATE ] || ln -sf " + outside.file("PRIVATE") + " "
                + c.name + "\n");
        fs::permissions(installed.bin.file("kavusers"), fs::perms(0755));
        ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board, "cp CHANGES.DAT KAVUSERS.DAT\n"));

        auto result = installed.run(dir);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("startkav: the update was done, but no copy of USERS.BAC was kept: "),
            std::string::npos)
            << result.err;
        EXPECT_EQ(backups_of(dir), std::vector<std::string> {});
        EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
    }
}

// Started by root on a terminal, the script hands none of it to the
// account's programs: any of them (the tracker, or another program of the
// account that traces one) could push keys from it into root's shell.
TEST(StartUpScriptAsRoot, TheAccountsProgramsGetNoneOfRootsTerminal)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    Installed installed;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board,
        "cp CHANGES.DAT KAVUSERS.DAT\nfor fd in 0 1 2; do readlink /proc/$$/fd/$fd; done >fds\n"
        "if (: </dev/tty) 2>/dev/null; then echo /dev/tty >>fds; fi\n"));

    // The script on a terminal of its own, as a sysop's shell starts it.
    auto result = installed.run(dir, {},
        { "python3", "-c", "import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))" });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto fds = dir.read("fds");
    EXPECT_EQ(std::count(fds.begin(), fds.end(), '\n'), 3) << fds;
    EXPECT_EQ(fds.find("/dev/pts/"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("/dev/tty"), std::string::npos) << fds << "the terminal is the tracker's controlling one";
    EXPECT_EQ(names_in(dir.read("USERS.BBS")).size(), 10u) << "updated";
}

// The account's programs, in a session of their own, still stop when root's
// script is stopped (as cron or the sysop stops it), and the marker goes.
TEST(StartUpScriptAsRoot, ASignalThatStopsRootsScriptStopsTheAccountsPrograms)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    Installed installed;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board, "touch tracking\nsleep 25\ncp CHANGES.DAT KAVUSERS.DAT\n"));
    auto users = dir.read("USERS.BBS");

    auto run = installed.start(dir);
    ASSERT_TRUE(wait_until([&] { return dir.exists("tracking"); }, std::chrono::seconds(20),
        std::chrono::milliseconds(10)));
    ::kill(run.pid, SIGTERM);
    auto result = finish_program(run);
    EXPECT_NE(result.status, 0) << result.err;
    EXPECT_EQ(result.signal, 0) << "ended by the time limit: the tracker went on";
    EXPECT_EQ(dir.read("USERS.BBS"), users) << "no update";
    EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
}

// Root in a BBS directory of its own that the board's group may write: the
// board's account renames names there while the script keeps the copy, at
// the instant between the script's look at a name and its use of it.
TEST(StartUpScriptAsRoot, NamesSwappedInBetweenItsLookAndItsUseLeadTheCopyNowhere)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    REQUIRE_STRACE(strace);
    auto as_board = "setpriv --reuid=kavstart --regid=kavstart --init-groups sh -c ";
    struct Case {
        const char* what;
        // A command of the script's, and lines run as root just before it
        // (after it, for kavusers).
        const char* command;
        std::string lines;
        mode_t backups_mode; // of a backups/ of root's and the board's group there before; 0: none
        const char* copy_in;  // where the copy is then, if one is made
        std::vector<std::string> wrapper;
    } const cases[] = {
        // date gives the copy its name, just before the copy is made: it
        // goes into the backups/ that was checked, under its new name.
        { "backups/ swapped for a link to a directory of root's", "date",
            std::string(as_board) + "'cd \"$BBS\" && mv backups backups.old && ln -s \"$OUTSIDE\" backups'", 0,
            "backups.old", {} },
        // touch gives the copy its time, before its group and mode.
        { "the copy in a backups/ the group may write swapped for a link to a file of root's", "touch",
            std::string(as_board) + "'cd \"$BBS/backups\" && for f in startkav.*; do ln -sf \"$OUTSIDE/VICTIM\" $f; done'",
            0770, nullptr, {} },
        // Each look at USERS.BAC is held for a second, in which the account
        // puts a FIFO at its name: opened, it would hold the script forever.
        // Later the account asks whether anyone waits to read the FIFO (and
        // so lets a waiting script go on).
        { "USERS.BAC swapped for a FIFO", "kavusers",
            "[ \"$1\" != UPDATE ] || (sleep 0.3; " + std::string(as_board)
                + "'mv USERS.BAC USERS.OLD && mkfifo -m 666 USERS.BAC'; sleep 4; python3 -c '\n"
                  "import os, sys\n"
                  "try:\n"
                  "    os.close(os.open(\"USERS.BAC\", os.O_WRONLY | os.O_NONBLOCK))\n"
                  "    print(\"the FIFO was opened\", file=sys.stderr)\n"
                  "except OSError:\n"
                  "    pass\n"
                  "') &",
            0, nullptr,
            { strace, "-f", "-qq", "-o", "/dev/null", "-P", "USERS.BAC", "-e",
                "inject=newfstatat:delay_exit=1000000", "--" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Installed installed;
        TempDir dir, outside;
        outside.write("USERS.BAC.2026-01-01T000000Z", "root's own\n");
        outside.write("VICTIM", "root's own\n");
        fs::permissions(outside.file("VICTIM"), fs::perms(0600));
        auto outside_names = outside.names();
        if (c.command == std::string("kavusers")) {
            fs::rename(installed.bin.file("kavusers"), installed.bin.file("kavusers.real"));
            installed.bin.write("kavusers", "#!/bin/sh\n\"$0.real\" \"$@\" || exit\n" + c.lines + "\n");
            fs::permissions(installed.bin.file("kavusers"), fs::perms(0755));
        } else {
            installed.stand_in(c.command, c.lines);
        }
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
        dir.write("tracker.sh", "cp CHANGES.DAT KAVUSERS.DAT\n");
        fs::permissions(dir.file("USERS.BBS"), fs::perms(0644));
        if (c.backups_mode) {
            fs::create_directory(dir.file("backups"));
            ASSERT_EQ(::chown(dir.file("backups").c_str(), 0, board->extra_gid), 0);
            fs::permissions(dir.file("backups"), fs::perms(c.backups_mode));
        }
        ASSERT_EQ(::chown(dir.path().c_str(), 0, board->extra_gid), 0);
        fs::permissions(dir.path(), fs::perms(0775));

        auto result = installed.run(
            dir, { "KEEP=1", "OUTSIDE=" + outside.path(), "ASAN_OPTIONS=detect_leaks=0" }, c.wrapper);
        if (c.copy_in) {
            EXPECT_EQ(result.status, 0) << result.err;
            auto copies = names_under(dir.file(c.copy_in));
            EXPECT_EQ(copies.size(), 1u);
            for (auto const& copy : copies)
                EXPECT_EQ(dir.read(std::string(c.copy_in) + "/" + copy), dir.read("USERS.BAC"));
        } else {
            EXPECT_EQ(result.status, 2) << result.err;
            EXPECT_NE(result.err.find("startkav: the update was done, but no copy of USERS.BAC was kept: "),
                std::string::npos)
                << result.err;
        }
        EXPECT_EQ(result.err.find("the FIFO was opened"), std::string::npos) << result.err;
        EXPECT_EQ(names_in(dir.read("USERS.BBS")).size(), 10u) << "updated";
        EXPECT_EQ(outside.names(), outside_names) << "nothing made or removed outside";
        for (auto const& name : outside_names) {
            if (outside.exists(name)) {
                EXPECT_EQ(outside.read(name), "root's own\n") << name;
            }
        }
        auto victim = status_of(outside.file("VICTIM"));
        EXPECT_EQ(victim.st_mode & 07777, 0600u);
        EXPECT_EQ(victim.st_gid, 0u);
        EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
    }
}

TEST(StartUpScriptAsRoot, ALinkPutAtTheExportLeadsTheTrackerToNoRootFile)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and run as root";
    Installed installed;
    TempDir dir, outside;
    outside.write("VICTIM", "root's own\n");
    fs::permissions(outside.file("VICTIM"), fs::perms(0600));
    // The account puts a link to a root-only file in the export's place the
    // moment it lands; the tracker then writes its change list there.
    ASSERT_NO_FATAL_FAILURE(lay_out_board(dir, *board,
        "ln -sf " + outside.file("VICTIM") + " KAVUSERS.DAT\ncp CHANGES.DAT KAVUSERS.DAT\n"));
    auto users = dir.read("USERS.BBS");

    auto result = installed.run(dir);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("startkav: the tracking program ended with status 1; no update\n")) << result.err;
    EXPECT_EQ(outside.read("VICTIM"), "root's own\n");
    auto victim = status_of(outside.file("VICTIM"));
    EXPECT_EQ(victim.st_uid, 0u);
    EXPECT_EQ(victim.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
}

TEST(StartUpScriptAsRoot, RefusesADirectoryWhoseOwnerHasNoAccountBeforeAnythingIsMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    uid_t orphan = 54321;
    while (::getpwuid(orphan))
        ++orphan;
    Installed installed;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
    dir.write("tracker.sh", "touch tracked\n");
    ASSERT_NO_FATAL_FAILURE(give(dir.path(), orphan, orphan));
    auto names = dir.names();

    auto result = installed.run(dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
        "startkav: " + dir.path() + ": owned by user id " + std::to_string(orphan)
            + ", which has no entry in the user database, so a run as root cannot work as its owner (nothing was "
              "done)\n");
    EXPECT_EQ(dir.names(), names);
}

TEST(StartUpScript, StopsAtAnyNameThatTakesTheMarkersPlaceWithoutOpeningIt)
{
    auto board = board_account();
    if (!board)
        GTEST_SKIP() << "needs root, to make the board's account and a device";
    struct Case {
        const char* what;
        const char* plant; // shell lines, run just after the script's look for a marker
        bool board_owns;   // the board's directory, the script working as its account
        mode_t kind;
    } const cases[] = {
        { "a FIFO", "mkfifo KAVUSERS.TMP", true, S_IFIFO },
        { "a FIFO in root's own directory", "mkfifo KAVUSERS.TMP", false, S_IFIFO },
        { "a link to nowhere", "ln -s nowhere KAVUSERS.TMP", true, S_IFLNK },
        { "a link to a FIFO", "mkfifo fifo && ln -s fifo KAVUSERS.TMP", true, S_IFLNK },
        { "a directory", "mkdir KAVUSERS.TMP", true, S_IFDIR },
        { "a link to a directory", "mkdir d && ln -s d KAVUSERS.TMP", true, S_IFLNK },
        { "a device", "mknod KAVUSERS.TMP c 1 3", false, S_IFCHR },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Installed installed;
        // The name appears between the script's look and its making the
        // marker, as in a race won: the next command it runs puts it there
        // (not root's folder for its pipes, made before it starts again as
        // the board's account).
        installed.stand_in("mktemp", "[ \"$1\" = -d ] || { " + std::string(c.plant) + "; }");
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
        dir.write("tracker.sh", "touch tracked\n");
        if (c.board_owns) {
            ASSERT_NO_FATAL_FAILURE(give(dir.path(), board->uid, board->gid));
        }
        fs::permissions(dir.path(), fs::perms(0755));
        auto users = dir.read("USERS.BBS");

        auto result = installed.run(dir);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err,
            "startkav: " + dir.path()
                + "/KAVUSERS.TMP is there already: another run is working, or one was cut short (remove it if none "
                  "is); nothing was done\n");
        EXPECT_EQ(status_of(dir.file("KAVUSERS.TMP")).st_mode & S_IFMT, c.kind) << "left as it was";
        for (auto const& name : names_under(dir.path())) {
            EXPECT_FALSE(name.starts_with("KAVUSERS.TMP/") || name.starts_with("d/")) << name << ": linked into it";
            EXPECT_FALSE(name.starts_with("startkav.")) << name << ": left behind";
        }
        EXPECT_FALSE(dir.exists("KAVUSERS.DAT"));
        EXPECT_FALSE(dir.exists("tracked"));
        EXPECT_EQ(dir.read("USERS.BBS"), users);
    }
}

TEST(StartUpScript, KeepsTheNewestCopiesOfTheBackupAndNoneWithKeepZero)
{
    const std::string stamp = "2027-01-04T040000Z";
    const std::string older = "USERS.BAC.2026-12-2";
    struct Case {
        const char* what;
        std::vector<std::string> variables;
        int runs;
        int earlier; // copies of earlier days there before the first run
        std::vector<std::string> kept;
    } const cases[] = {
        { "KEEP=2, three runs in one second and two older copies", { "KEEP=2" }, 3, 2,
            { "USERS.BAC." + stamp + ".2", "USERS.BAC." + stamp + ".3" } },
        { "the default keeps 7", {}, 1, 8,
            { older + "3T040000Z", older + "4T040000Z", older + "5T040000Z", older + "6T040000Z", older + "7T040000Z",
                older + "8T040000Z", "USERS.BAC." + stamp } },
        { "KEEP=0 keeps none, and makes none", { "KEEP=0" }, 2, 2, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Installed installed;
        // Every run in the same second.
        installed.bin.write("date", "#!/bin/sh\necho " + stamp + "\n");
        fs::permissions(installed.bin.file("date"), fs::perms(0755));
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
        dir.write("tracker.sh", "cp CHANGES.DAT KAVUSERS.DAT\n");
        fs::create_directory(dir.file("backups"));
        fs::permissions(dir.file("backups"), fs::perms(0750));
        dir.write("backups/NOTES.TXT", "the sysop's own");
        for (int day = 0; day < c.earlier; ++day)
            dir.write("backups/" + older + std::to_string(1 + day) + "T040000Z", "an earlier copy");

        std::vector<std::string> backups;
        for (int run = 1; run <= c.runs; ++run) {
            auto result = installed.run(dir, c.variables);
            ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.err;
            backups.push_back(dir.read("USERS.BAC"));
        }
        auto expected = c.kept;
        expected.push_back("NOTES.TXT");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(backups_of(dir), expected);
        for (std::size_t k = 0; k < c.kept.size() && c.runs > 1; ++k)
            EXPECT_EQ(dir.read("backups/" + c.kept[k]), backups[c.runs - c.kept.size() + k]) << c.kept[k];
        EXPECT_EQ(status_of(dir.file("backups")).st_mode & 07777, 0750u) << "the sysop's own directory is kept";
    }

    SCOPED_TRACE("a KEEP that is no number");
    Installed installed;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
    dir.write("tracker.sh", "cp CHANGES.DAT KAVUSERS.DAT\n");
    auto names = dir.names();
    auto result = installed.run(dir, { "KEEP=seven" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "startkav: KEEP must be a whole number of copies to keep, not 'seven'; nothing was done\n");
    EXPECT_EQ(dir.names(), names);
}
#endif

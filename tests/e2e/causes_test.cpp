// What the operator is told when a run of the real binary does not simply
// succeed: the exit status, the one standard-error line naming the file or
// word and the system's reason, and the screen on standard output as it
// always was. A clean run writes nothing to standard error.
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;

namespace {

// Compared whole, so the blank line and the last newline count. Cases as different as a missing
// marker, an unknown word and a missing change list share this screen, and only the standard-error
// line tells them apart.
const std::string refusal_screen = title_block_text() + "\nPlease run this program from the STARTKAV.BAT file ONLY\n";
// Failed exports end with this text too, even when the user file was found and read; the cause is
// then in the standard-error line, which names KAVUSERS.DAT or KAVUSERS.DA~.
const std::string not_found_screen = title_block_text() + "\nThe CORVANE USERS.BBS File was not found!\n";
// Only the end of a screen, checked with ends_with. A row that uses it leaves `screen` empty and
// fills `screen_end`.
const std::string update_aborted_end = "\nError Occured During UPDATE of USERS.BBS - Aborted.\n";
const std::string rebuild_aborted_end = "\nError Occured During REBUILD of USERS.BBS - Aborted.\n";

// The names are USER 1, USER 2 and so on. Change lists write the space as an underscore, so USER_1
// in a list means the first of these. At 184 bytes a record, the default two users make 368 bytes.
std::string some_users(int count = 2)
{
    std::vector<kavusers::UserRecord> users;
    for (int i = 1; i <= count; ++i)
        users.push_back(User("USER " + std::to_string(i)).password("pw").time("60").security(20));
    return user_file(users);
}

// Writes no change list: READ can run on this as it stands, while UPDATE is refused until the case
// adds KAVUSERS.DAT. The "no change list" case depends on that.
void marker_and_users(const TempDir& dir)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", some_users());
}

// Users whose export lines are more than twice their records: every text
// takes in the rest of the record, so a disk that holds the user file fills
// up with its export.
std::string wide_users(int count)
{
    std::vector<kavusers::UserRecord> users;
    for (int i = 0; i < count; ++i) {
        User user;
        // Starts at 1, as byte 0 holds the name's length. The fill has to come before the single
        // bytes set below, or it would overwrite them.
        for (std::size_t at = 1; at < kavusers::record_size; ++at)
            user.byte(at, 'a');
        // The 183 in byte 0 is the record's 184 bytes less the length byte itself, so the name
        // runs on to the record's last byte.
        user.byte(0, 183).byte(69, 'z').byte(84, 'c').byte(119, 20).byte(120, 0);
        users.push_back(user);
    }
    return user_file(users);
}

void make_fifo(const TempDir& dir, const char* name)
{
    // A failure throws, so that a case cannot go on with nothing in the FIFO's place and be judged
    // on some other refusal.
    if (::mkfifo(dir.file(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

// How a run names this test program, which holds the lock for the run
// (MarkerLocked below): only the Linux program can tell.
std::string lock_holder_named()
{
    if (!windows_program_under_test().empty())
        return "another kavusers run holds its lock";
    // The kernel's own name for the process, which Linux cuts to 15 bytes. A name taken from the
    // program's path could be longer and would not match what another process sees.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    // A user id without an account gives null here, as can happen in a container; the message is
    // then expected to show the bare number.
    auto* account = ::getpwuid(::geteuid());
    return "its lock is held by process " + std::to_string(::getpid()) + " (" + name + ") of user "
        + (account ? account->pw_name : std::to_string(::geteuid()));
}

// How run_case starts the program. Plain needs nothing special of the machine; each of the others
// can come back as skipped where the machine lacks what it needs.
enum class Runner {
    Plain,
    AsNobody,       // the program runs as nobody, for whom permission bits hold
    SmallDisk,      // on a file system of 64 KiB of its own
    ChangeListEio,  // reading the change list fails with EIO (strace)
    MarkerLocked,   // another run holds the lock meanwhile
};

// When `skipped` is not empty the program was not run to a usable end, and `result` must not be
// judged. Otherwise `directory` may differ from the TempDir of the case, as it does on the small
// disk, and it is the path expected in the error line.
struct Ran {
    RunResult result;
    std::string directory; // where the program ran
    std::string skipped;   // why the case could not run here
};

// Prepares the directory, then runs the program in the way the case asks for. What the machine
// cannot do is reported in the answer and not with GTEST_SKIP, which would only leave this
// function's caller in the middle of its table.
Ran run_case(Runner runner, const std::function<void(const TempDir&)>& prepare, const std::vector<std::string>& args,
    const TempDir& dir)
{
    // Done before any lock is taken or any other account comes in, so the files belong to the
    // test's own account unless `prepare` hands them over.
    prepare(dir);
    switch (runner) {
    case Runner::Plain:
        return { run_kavusers(dir.path(), args), dir.path(), "" };
    case Runner::AsNobody: {
        // Root passes over permission bits, so a "Permission denied" case means nothing when run
        // as root; yet only root can start the program as another user.
        if (!can_drop_privileges())
            return { {}, "", "needs root to run the program as nobody" };
        RunOptions as_nobody;
        as_nobody.as_nobody = true;
        return { run_kavusers(dir.path(), args, as_nobody), dir.path(), "" };
    }
    case Runner::SmallDisk: {
        // The size is in KiB, so 65536 bytes. The full-disk cases choose their user counts to fit
        // this number.
        auto ran = run_kavusers_on_small_disk(dir, 64, args);
        return { ran.result, ran.disk, ran.skipped };
    }
    case Runner::MarkerLocked: {
        // As another run holds it: on the directory itself.
        int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // LOCK_NB gives up at once if the lock is taken, where a plain LOCK_EX would wait. A flock
        // lock belongs to the open descriptor, so the run's own open of the directory conflicts
        // with it, and O_CLOEXEC keeps the descriptor from passing to the program started below.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return { {}, "", "cannot lock the directory here" };
        // The descriptor stays open until the program has ended, since closing it lets the lock
        // go. The result is therefore kept first and returned after the close.
        auto result = run_kavusers(dir.path(), args);
        ::close(fd);
        return { result, dir.path(), "" };
    }
    case Runner::ChangeListEio: {
        auto strace = usable_strace();
        // Without a working strace the read error cannot be made, and an ordinary run would
        // succeed, so the case is reported as skipped.
        if (!strace)
            return { {}, "", std::string(no_usable_strace) };
        // -P keeps the tracing to calls on the change list, leaving reads of the user file alone.
        // The first pread64 on the list then fails with EIO, though the file opens without
        // trouble.
        auto command = strace_kavusers("/dev/null",
            { "-P", dir.file("KAVUSERS.DAT"), "-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=1" }, args);
        return { run_program(*strace, dir.path(), command), dir.path(), "" };
    }
    }
    // Each runner returns in its own branch above; this gives the function a value for a path the
    // compiler cannot rule out.
    return {};
}

}

// One table, one fresh directory a row. Exit status 1 goes with trouble over the marker, the lock,
// the command word or the change list. Status 2 goes with a user file that cannot be used, an
// export that fails, or an update that is aborted once begun. A new row should keep to that split.
TEST(Causes, EveryRefusalAndFailureNamesItsFileAndReasonOnStandardError)
{
    SilentTones silent;
    struct Case {
        // Shown with any failure of the row and in the skip message, so it should be enough to
        // find the row by.
        const char* what;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> args;
        Runner runner;
        int status;
        // Written without the final newline, which the comparison adds. "{holder}" is a second
        // placeholder, filled with the words for the process that holds the lock.
        std::string error;      // "{dir}" stands for the directory of the run
        std::string screen;     // the whole final screen, when `screen_end` is empty
        std::string screen_end; // else how the screen ends
    } const cases[] = {
        { "no marker", [](const TempDir& dir) { dir.write("USERS.BBS", some_users()); }, { "READ" }, Runner::Plain, 1,
            "kavusers: KAVUSERS.TMP not found in {dir} (start the program from the BBS's start-up script)", refusal_screen,
            "" },
        { "no user file", [](const TempDir& dir) { dir.write("KAVUSERS.TMP", ""); }, { "READ" }, Runner::Plain, 2,
            "kavusers: USERS.BBS not found in {dir}", not_found_screen, "" },
        { "no user file, an unknown word: the user file is opened first",
            [](const TempDir& dir) { dir.write("KAVUSERS.TMP", ""); }, { "HELP" }, Runner::Plain, 2,
            "kavusers: USERS.BBS not found in {dir}", not_found_screen, "" },
        { "another run at work", marker_and_users, { "READ" }, Runner::MarkerLocked, 1,
            "kavusers: KAVUSERS.TMP: {holder} (nothing was done)",
            title_block_text() + "\nAnother kavusers run is working in this directory - nothing was done.\n", "" },
        { "two user files that differ only in case",
            [](const TempDir& dir) {
                // Neither file is spelled exactly USERS.BBS, so neither has a better claim to the
                // name. The run is expected to refuse and not to pick one.
                dir.write("KAVUSERS.TMP", "");
                dir.write("users.bbs", some_users());
                dir.write("Users.Bbs", some_users());
            },
            { "READ" }, Runner::Plain, 2, "kavusers: USERS.BBS: two or more files differ from it only in case",
            not_found_screen, "" },
        { "a user file that may not be read",
            [](const TempDir& dir) {
                marker_and_users(dir);
                give_to_nobody(dir.path());
                // Taking away all bits bars even a file's owner, but not root, which is why this
                // case runs as nobody. It is done last, when the set-up no longer needs the file.
                std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms::none);
            },
            { "READ" }, Runner::AsNobody, 2, "kavusers: USERS.BBS: Permission denied", not_found_screen, "" },
        { "a directory in the user file's place",
            [](const TempDir& dir) {
                // UPDATE is given here without a change list, and the error still names USERS.BBS:
                // the user file is looked at before the change list.
                dir.write("KAVUSERS.TMP", "");
                std::filesystem::create_directory(dir.file("USERS.BBS"));
            },
            { "UPDATE" }, Runner::Plain, 2, "kavusers: USERS.BBS: Is a directory", not_found_screen, "" },
        // A FIFO would hold the run until another program opened it.
        { "a FIFO in the marker's place",
            [](const TempDir& dir) {
                make_fifo(dir, "KAVUSERS.TMP");
                // A good user file is present, so the refusal can only come from the marker.
                dir.write("USERS.BBS", some_users());
            },
            { "READ" }, Runner::Plain, 1, "kavusers: KAVUSERS.TMP: not a regular file (nothing was done)",
            refusal_screen, "" },
        // Only a missing marker means the start-up script did not start the program.
        { "a marker that may not be read",
            [](const TempDir& dir) {
                marker_and_users(dir);
                give_to_nobody(dir.path());
                std::filesystem::permissions(dir.file("KAVUSERS.TMP"), std::filesystem::perms::none);
            },
            { "READ" }, Runner::AsNobody, 1, "kavusers: KAVUSERS.TMP: Permission denied (nothing was done)",
            refusal_screen, "" },
        { "two markers that differ only in case",
            [](const TempDir& dir) {
                // The marker is looked up without regard to case, like the user file, and two
                // candidates are refused here as well. The status is 1 and not 2, because it is
                // the marker.
                dir.write("kavusers.tmp", "");
                dir.write("Kavusers.Tmp", "");
                dir.write("USERS.BBS", some_users());
            },
            { "READ" }, Runner::Plain, 1,
            "kavusers: KAVUSERS.TMP: two or more files differ from it only in case (nothing was done)", refusal_screen,
            "" },
        { "a FIFO in the user file's place",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                make_fifo(dir, "USERS.BBS");
            },
            { "UPDATE" }, Runner::Plain, 2, "kavusers: USERS.BBS: not a regular file", not_found_screen, "" },
        { "a FIFO in the change list's place",
            [](const TempDir& dir) {
                marker_and_users(dir);
                make_fifo(dir, "KAVUSERS.DAT");
            },
            { "UPDATE" }, Runner::Plain, 1, "kavusers: KAVUSERS.DAT: not a regular file (no changes made)",
            refusal_screen, "" },
        { "a FIFO in the export's place",
            [](const TempDir& dir) {
                // The same layout as the case before, but under READ the file is the export's
                // target. The status is therefore 2, and the message speaks of the export where
                // UPDATE's speaks of changes.
                marker_and_users(dir);
                make_fifo(dir, "KAVUSERS.DAT");
            },
            { "READ" }, Runner::Plain, 2, "kavusers: KAVUSERS.DAT: not a regular file (the export is not complete)",
            not_found_screen, "" },
        { "an unknown word", marker_and_users, { "HELP" }, Runner::Plain, 1,
            "kavusers: \"HELP\" is not a command word (READ or UPDATE; see man kavusers)", refusal_screen, "" },
        { "a word with a control byte", marker_and_users, { "\x1b[2JREAD" }, Runner::Plain, 1,
            "kavusers: \"\\x1B[2JREAD\" is not a command word (READ or UPDATE; see man kavusers)", refusal_screen, "" },
        { "a word too long to show whole: cut, the hint still shown", marker_and_users, { std::string(300, 'A') },
            Runner::Plain, 1, "kavusers: \"" + std::string(206, 'A') + " (READ or UPDATE; see man kavusers)",
            refusal_screen, "" },
        { "no word", marker_and_users, {}, Runner::Plain, 1,
            "kavusers: no command word given (READ or UPDATE; see man kavusers)", refusal_screen, "" },
        { "no change list", marker_and_users, { "UPDATE" }, Runner::Plain, 1,
            "kavusers: KAVUSERS.DAT not found in {dir} (no changes made)", refusal_screen, "" },
        { "a change list that may not be read",
            [](const TempDir& dir) {
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_1,0\r\n");
                give_to_nobody(dir.path());
                std::filesystem::permissions(dir.file("KAVUSERS.DAT"), std::filesystem::perms::none);
            },
            { "UPDATE" }, Runner::AsNobody, 1, "kavusers: KAVUSERS.DAT: Permission denied (no changes made)",
            refusal_screen, "" },
        { "a change list that cannot be read",
            [](const TempDir& dir) {
                // The list is present and its bits allow reading; the runner makes the read itself
                // fail. That has a screen of its own, unlike a list that cannot be opened, which
                // gets the refusal screen.
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_1,0\r\n");
            },
            { "UPDATE" }, Runner::ChangeListEio, 1, "kavusers: KAVUSERS.DAT: Input/output error (no changes made)",
            title_block_text() + "\nChange list KAVUSERS.DAT could not be read - no changes made.\n", "" },
        { "a refused entry",
            [](const TempDir& dir) {
                marker_and_users(dir);
                // The second level begins with the letter O, not a zero. Entry 1 is good and is
                // counted, hence the total of 1 on the screen, but one refused entry stops the
                // whole list and no level is changed.
                dir.write("KAVUSERS.DAT", "USER_1,10\r\nUSER_2,O10\r\n");
            },
            { "UPDATE" }, Runner::Plain, 1,
            "kavusers: KAVUSERS.DAT: entry 2 (line 2: \"USER 2\") has no valid security level: \"O10\"",
            title_block_text()
                + "Total Required Changes:  1\nChange list entry 2 has no valid security level - no changes made.\n",
            "" },
        { "a refused entry after a blank line",
            [](const TempDir& dir) {
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_1,10\r\n\r\nUSER_2,20\r\n");
            },
            { "UPDATE" }, Runner::Plain, 1,
            "kavusers: KAVUSERS.DAT: entry 2 (line 2: \"\") has no valid security level: \"USER_2\"; a blank line or a "
            "stray comma shifts every later pair",
            title_block_text()
                + "Total Required Changes:  1\nChange list entry 2 has no valid security level - no changes made.\n",
            "" },
        { "a full disk during the export",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                // 200 records of 184 bytes are 36800 bytes, which fit on the disk of 65536. The
                // export is more than twice that, over 73600 bytes, so it fills the disk even with
                // nothing else there.
                dir.write("USERS.BBS", wide_users(200));
            },
            { "READ" }, Runner::SmallDisk, 2, "kavusers: KAVUSERS.DA~: No space left on device (the export is not complete)",
            "", "          Deleted.: YES\n\nThe CORVANE USERS.BBS File was not found!\n" },
        // The change pass writes the user file with its changes into a copy,
        // the rebuild the new user file: a disk that holds the user file
        // once more but not twice fills in the rebuild.
        { "a full disk during the change pass",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                // The user file takes 36800 bytes and its copy would take as much again: 73600 in
                // all, more than the 65536 of the disk. The copy USERS.BA~ therefore fails before
                // the rebuild starts.
                dir.write("USERS.BBS", some_users(200));
                // Even an empty list goes through both passes, so no entries are needed to fill
                // the disk.
                dir.write("KAVUSERS.DAT", "");
            },
            { "UPDATE" }, Runner::SmallDisk, 2,
            "kavusers: USERS.BA~: No space left on device (the update was aborted; USERS.BBS is as it was)", "",
            update_aborted_end },
        { "a full disk during the rebuild",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                // 120 records are 22080 bytes. The user file and the copy make 44160 and fit, but
                // the rebuilt file would bring it to 66240, over the 65536 of the disk. More users
                // could move the failure to the change pass, and fewer could let the run succeed.
                dir.write("USERS.BBS", some_users(120));
                dir.write("KAVUSERS.DAT", "");
            },
            { "UPDATE" }, Runner::SmallDisk, 2,
            "kavusers: USERS.TMP: No space left on device (the rebuild was aborted; USERS.BBS is as it was)", "",
            rebuild_aborted_end },
        { "a user file that may only be read",
            [](const TempDir& dir) {
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_2,0\r\n");
                read_only_for_nobody(dir.path(), "USERS.BBS");
            },
            { "UPDATE" }, Runner::AsNobody, 2,
            "kavusers: USERS.BBS: Permission denied (the update was aborted; USERS.BBS is as it was)", "",
            update_aborted_end },
        { "a directory that may not be written, the user file may",
            [](const TempDir& dir) {
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_2,0\r\n");
                give_to_nobody(dir.path());
                // With 0555 the directory can be entered and its files opened, but no name can be
                // added to it. The first new file, USERS.BA~, is thus the one that fails, where
                // the case above fails on USERS.BBS itself.
                std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
            },
            { "UPDATE" }, Runner::AsNobody, 2,
            "kavusers: USERS.BA~: Permission denied (the update was aborted; USERS.BBS is as it was)", "",
            update_aborted_end },
        { "a directory in the backup's place",
            [](const TempDir& dir) {
                marker_and_users(dir);
                dir.write("KAVUSERS.DAT", "USER_2,0\r\n");
                // The end of the screen is the change pass's, not the rebuild's: a backup name
                // that cannot be replaced stops the run before the new user file is built.
                std::filesystem::create_directory(dir.file("USERS.BAC"));
            },
            { "UPDATE" }, Runner::Plain, 2,
            "kavusers: USERS.BAC: not a regular file, which is never replaced (the update was aborted; USERS.BBS is "
            "as it was)",
            "", update_aborted_end },
        { "a leftover of the export's new file that cannot be removed",
            [](const TempDir& dir) {
                marker_and_users(dir);
                // A directory cannot be unlinked as a leftover file would be, so making the new
                // file fails with "File exists". The old export's name is free here; only the
                // temporary one is blocked.
                std::filesystem::create_directory(dir.file("KAVUSERS.DA~"));
            },
            { "READ" }, Runner::Plain, 2, "kavusers: KAVUSERS.DA~: File exists (the export is not complete)",
            not_found_screen, "" },
    };
    // Gathers the skipped rows with their reasons. Skipping at once would leave the test and the
    // rows after it would not be run.
    std::string skipped;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto ran = run_case(c.runner, c.prepare, c.args, dir);
        // Comes before the checks, because a skipped row has only an empty result, which would
        // fail them.
        if (!ran.skipped.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + ran.skipped;
            continue;
        }
        auto const& result = ran.result;
        EXPECT_EQ(result.status, c.status);
        auto error = c.error;
        // The 5 is the length of "{dir}", as the 8 below is that of "{holder}". The directory is
        // known only after the run, so the expected text is completed here.
        if (auto at = error.find("{dir}"); at != std::string::npos)
            error.replace(at, 5, ran.directory);
        // Worked out in this process, which is the one that held the lock; the words contain its
        // process id and user.
        if (auto at = error.find("{holder}"); at != std::string::npos)
            error.replace(at, 8, lock_holder_named());
        // Compared whole: a second line, or a warning next to the error, fails the case too.
        EXPECT_EQ(result.err, error + "\n");
        // A row with neither `screen` nor `screen_end` would demand empty output, so a row must
        // fill one of them.
        if (c.screen_end.empty())
            EXPECT_EQ(result.out, c.screen);
        else
            EXPECT_TRUE(result.out.ends_with(c.screen_end)) << result.out;
    }
    // A case that could not run here must not pass for one that did.
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A warning is one more line on standard error, after the final screen; the
// job, its screen and its files are those of a run that has none.
TEST(Causes, WarningsGoToStandardErrorAndTheJobIsDone)
{
    // 301 entries are one more than a list may hold, and all name the same user. Of the 300 that
    // are applied, entries 2 to 300 repeat the name: entry 2 is told and the other 298 are
    // counted, which is where the expected "298 more" comes from.
    std::string long_list;
    for (int i = 0; i < 301; ++i)
        long_list += "USER_1,5\r\n";
    // Two whole records and the first 100 bytes of the third: 2 * 184 + 100 = 468, the size the
    // warning gives.
    auto cut_short = some_users(3).substr(0, 2 * kavusers::record_size + 100);
    // An underscore in a change list is read as a space, so JOHN_DOE in the list looks for "JOHN
    // DOE" and cannot match this stored name.
    auto with_underscore = user_file({ User("JOHN_DOE").security(20), User("USER 1").security(20) });
    // Names longer than the name field, whose length byte takes in the next.
    const std::string long_a(49, 'A');
    // Sets the length and the letters byte by byte, past what the name field holds. The length has
    // to fit in one byte and the text in the record; the names used here are 50 letters.
    auto long_named = [](const std::string& name) {
        User user;
        user.byte(0, static_cast<std::uint8_t>(name.size())).security(20);
        for (std::size_t i = 0; i < name.size(); ++i)
            user.byte(1 + i, static_cast<std::uint8_t>(name[i]));
        return user;
    };
    // The two long names agree in their first 49 letters and differ in the 50th. A message shows
    // only 37 letters, so a comparison of the shown part would take them for one user and count
    // too many repeats.
    auto long_names = user_file({ long_named(long_a + "B"), long_named(long_a + "C"), User("USER 1").security(20) });
    const std::string list = "kavusers: KAVUSERS.DAT: ";
    // Most rows show how a slip in the list is read. In "USER_1,1,000" the level is 1 and "000"
    // begins a new entry that has no level. In "USER_1,5 5" the blank ends the level in the same
    // way, and the second 5 is left over. Halves go to the even number: .5 is read as 0 and 2.5 as
    // 2.
    struct Case {
        const char* what;
        std::string users;
        // An empty string is not the same as none: it stands for an empty KAVUSERS.DAT and still
        // means UPDATE.
        std::optional<std::string> change_list; // none: READ
        // The whole of standard error with its newlines, unlike the errors of the table above,
        // since a row may expect several lines in a fixed order. Empty means that no warning may
        // appear.
        std::string error;
        // A list read the same way that gives no warning: the same screen
        // and the same files.
        std::optional<std::string> clean;
    } const cases[] = {
        { "more than 300 entries", some_users(), long_list,
            list + "more than 300 entries; only the first 300 were applied\n" + list
                + "entry 2 gives \"USER 1\" again; the later level stands (also in 298 more entries)\n",
            std::nullopt },
        { "a user file cut short, exported", cut_short, std::nullopt,
            "kavusers: USERS.BBS: 468 bytes is not a whole number of 184-byte records; the last record has only 100 "
            "bytes\n",
            std::nullopt },
        { "a user file cut short and a long list", cut_short, long_list,
            "kavusers: USERS.BBS: 468 bytes is not a whole number of 184-byte records; the last record has only 100 "
            "bytes\n"
                + list + "more than 300 entries; only the first 300 were applied\n" + list
                + "entry 2 gives \"USER 1\" again; the later level stands (also in 298 more entries)\n",
            std::nullopt },
        { "text after a level", some_users(), "USER_1,0x10\r\nUSER_2,30\r\n",
            list + "entry 1's level \"0x10\" was read as 0; text after a number is ignored\n",
            "USER_1,0\r\nUSER_2,30\r\n" },
        { "text after three levels, the first told", some_users(4), "USER_1,7\r\nUSER_2,12abc\r\nUSER_3,5;6\r\nUSER_4,1E\r\n",
            list + "entry 2's level \"12abc\" was read as 12; text after a number is ignored (also in 2 more entries)\n",
            "USER_1,7\r\nUSER_2,12\r\nUSER_3,5\r\nUSER_4,1\r\n" },
        { "fractions", some_users(), "USER_1,.5\r\nUSER_2,0.4\r\n",
            list + "entry 1's level \".5\" was read as 0; a level is rounded to a whole number (also in 1 more entry)\n",
            std::nullopt },
        { "both kinds of level", some_users(), "USER_1,2.5\r\nUSER_2,3x\r\n",
            list + "entry 2's level \"3x\" was read as 3; text after a number is ignored\n" + list
                + "entry 1's level \"2.5\" was read as 2; a level is rounded to a whole number\n",
            std::nullopt },
        { "a thousands separator", some_users(), "USER_1,1,000\r\n",
            list + "the last entry \"000\" has no level and was left out\n", "USER_1,1\r\n" },
        { "a second number", some_users(), "USER_1,5 5\r\n",
            list + "the last entry \"5\" has no level and was left out\n", "USER_1,5\r\n" },
        { "a comment after the level", some_users(), "USER_1,60 ; comment\r\n",
            list + "the last entry \"; comment\" has no level and was left out\n", "USER_1,60\r\n" },
        { "no comma", some_users(), "USER_1 60\r\n",
            list + "the last entry \"USER 1 60\" has no level and was left out\n" + list
                + "the file is not empty but holds no entry; no level was changed\n",
            "" },
        { "a tab for the comma", some_users(), "USER_1\t60\r\n",
            list + "the last entry \"USER 1\\x0960\" has no level and was left out\n" + list
                + "the file is not empty but holds no entry; no level was changed\n",
            "" },
        { "a blank line alone", some_users(), "\r\n",
            list + "the file is not empty but holds no entry; no level was changed\n", "" },
        { "a blank last line is no news", some_users(), "USER_1,30\r\n\r\n", "", std::nullopt },
        { "names in another case and unknown", some_users(), "user_1,5\r\nNOBODY,5\r\nUSER_1,30\r\n",
            list + "entry 1 gives \"user 1\", which matched no user (also in 1 more entry)\n", "USER_1,30\r\n" },
        { "a byte-order mark", some_users(), "\xEF\xBB\xBFUSER_1,5\r\nUSER_2,6\r\n",
            list + "entry 1 gives \"\\xEF\\xBB\\xBFUSER 1\", which matched no user\n", "USER_2,6\r\n" },
        { "an underscore in a stored name", with_underscore, "JOHN_DOE,5\r\n",
            list + "entry 1 gives \"JOHN DOE\", which matched no user\n", std::nullopt },
        { "a long name", some_users(), std::string(50, 'A') + ",5\r\n",
            list + "entry 1 gives \"" + std::string(37, 'A') + "\"..., which matched no user\n", std::nullopt },
        { "a name given again", some_users(), "USER_1,30\r\nUSER_2,5\r\nUSER_1,35\r\n",
            list + "entry 3 gives \"USER 1\" again; the later level stands\n", std::nullopt },
        // Long names are compared whole, read again from the list.
        { "long names given again", long_names, long_a + "B,5\r\n" + long_a + "C,6\r\nUSER_1,30\r\n" + long_a + "C,7\r\n" + long_a + "B,8\r\n",
            list + "entry 4 gives \"" + std::string(37, 'A') + "\"... again; the later level stands (also in 1 more entry)\n",
            long_a + "C,7\r\n" + long_a + "B,8\r\nUSER_1,30\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Both runs of a row start from the same user file, so any difference between them comes
        // from the change list alone.
        auto run = [&](const TempDir& dir, const std::optional<std::string>& change_list) {
            dir.write("KAVUSERS.TMP", "");
            dir.write("USERS.BBS", c.users);
            // Tests whether there is a list, not whether it has text, so an empty one is written
            // too.
            if (change_list)
                dir.write("KAVUSERS.DAT", *change_list);
            return run_kavusers(dir.path(), { change_list ? "UPDATE" : "READ" });
        };
        TempDir dir;
        auto result = run(dir, c.change_list);
        // A warning does not change the exit status: a script that checks it sees a finished job.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.error);
        // The program's messages must not leak into the screen, which goes to standard output.
        EXPECT_EQ(result.out.find("kavusers:"), std::string::npos);
        // Rows with no twin are checked only for status and messages. A twin of "" is present,
        // though empty, and is run.
        if (!c.clean)
            continue;
        // A second directory, as the first run has already rewritten its user file and made a
        // backup.
        TempDir clean_dir;
        auto clean = run(clean_dir, c.clean);
        // If the twin list gave a warning of its own, agreeing with it would prove nothing.
        EXPECT_EQ(clean.err, "");
        EXPECT_EQ(result.out, clean.out);
        // The change lists themselves differ on purpose and are not compared; the new user file
        // and the backup must be the same byte for byte.
        for (auto name : { "USERS.BBS", "USERS.BAC" })
            EXPECT_EQ(dir.read(name), clean_dir.read(name)) << name;
    }
}

TEST(Causes, ACleanRunWritesNothingToStandardError)
{
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        // Laid out anew for each word, so UPDATE works on the list written below and not on what
        // READ exported.
        marker_and_users(dir);
        // For READ this is an old export to be replaced. For UPDATE it changes one level and gives
        // the other user level 0, so the run has real work to do and still has nothing to report.
        dir.write("KAVUSERS.DAT", "USER_1,30\r\nUSER_2,0\r\n");
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
}

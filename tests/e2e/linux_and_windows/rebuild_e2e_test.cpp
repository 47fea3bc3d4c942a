// The rebuild pass through the real binary: a whole update run, a user file
// that may only be read, a file size limit part way, and the order in which
// the new files are made durable.
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace test_support;

namespace {

// This is compared whole with dir.names(), so a leftover USERS.TMP or USERS.BA~ fails a test just
// as a missing file does. Aborted runs are held to it too: there USERS.BAC was either laid out
// beforehand or made by the run before it stopped.
const std::vector<std::string> files_after_success { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" };
// The spelling is the program's own and has to match byte for byte. The newlines at both ends make
// a search for it match a whole line.
const std::string rebuild_aborted = "\nError Occured During REBUILD of USERS.BBS - Aborted.\n";

// A path that cannot be examined gives 0, which differs from the 0640 and 0444 expected below, so
// a missing file fails the comparison. lstat looks at the name itself and would not follow a
// symbolic link put in its place.
std::uint32_t permission_bits(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100640 becomes 0640.
    return st.st_mode & 07777;
}

}

// Each user takes a different path: ANNE is left alone, BOB is dropped by the change list, CARL is
// at level zero from the start and DORA is raised. The rebuild therefore keeps two and removes
// two, as the totals in the expected output say.
TEST(RebuildEndToEnd, UpdatePurgesLevelZeroUsersAndKeepsTheChangedFileAsBackup)
{
    SilentTones silent;
    auto anne = User("ANNE").from("TOWN").password("pw").security(20).fill_unused();
    auto bob = User("BOB").security(30).fill_unused();
    auto carl = User("CARL").from("NOWHERE").security(0).fill_unused();
    auto dora = User("DORA").phone("555-0100").security(40).fill_unused();
    // BOB as the change pass leaves him: level zero, flagged deleted and with the delete mark set.
    // This record shows up only in the backup, since the rebuild leaves him out of the new user
    // file.
    auto bob_dropped = User(bob).security(0).deleted().byte(kavusers::delete_mark_offset, 1);
    auto dora_raised = User(dora).security(50);

    TempDir dir;
    dir.write("KAVUSERS.TMP", "marker");
    dir.write("USERS.BBS", user_file({ anne, bob, carl, dora }));
    dir.write("KAVUSERS.DAT", "BOB,0\r\nDORA,50\r\n");
    dir.write("USERS.BAC", "AN OLD BACKUP");
    // A stale USERS.TMP with a user found nowhere else: if the run appended to it or reused it,
    // GHOST would turn up in USERS.BBS.
    dir.write("USERS.TMP", user_file({ User("GHOST").security(9) }));
    // The mode is set outright so that the checks at the end do not depend on the umask of whoever
    // runs the tests.
    std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0640));

    auto result = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The report shows one record of each kind, here the last copied and the last deleted in file
    // order. CARL is listed with "Deleted.: NO" because he was removed for his level alone,
    // without ever being flagged.
    EXPECT_EQ(result.out,
        title_block_text()
            + "Rebuilding USER.BBS File... Removing 0000 Security ID.\n"
              "\n"
              "Total Users Re-Written:       2     Deleted       2\n"
              "\n"
              "COPIED:   Name....: DORA\n"
              "          From....:\n"
              "          Password:\n"
              "          Time....:\n"
              "          Phone...: 555-0100\n"
              "          Security:  50\n"
              "          Deleted.: NO\n"
              "\n"
              "DELETED:  Name....: CARL\n"
              "          From....: NOWHERE\n"
              "          Password:\n"
              "          Time....:\n"
              "          Phone...:\n"
              "          Security:  0\n"
              "          Deleted.: NO\n");
    EXPECT_EQ(dir.read("USERS.BBS"), user_file({ anne, dora_raised }));
    // The backup holds the file after the change pass and before the purge: BOB is already at zero
    // and DORA at 50, while CARL is still there.
    EXPECT_EQ(dir.read("USERS.BAC"), user_file({ anne, bob_dropped, carl, dora_raised }));
    EXPECT_EQ(dir.names(), files_after_success);
    EXPECT_EQ(dir.read("KAVUSERS.TMP"), "marker");
    // Windows files have no permission bits: new ones take the folder's rules.
    if (windows_program_under_test().empty()) {
        EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), 0640u);
        EXPECT_EQ(permission_bits(dir.file("USERS.BAC")), 0640u);
    }
}

// The run gets as far as the backup and stops at the replacement, so USERS.BAC ends up equal to a
// user file that keeps both its bytes and its mode.
TEST(RebuildEndToEnd, UserFileThatMayOnlyBeReadIsNeverReplaced)
{
    // As root a rename would replace the file regardless of its mode, and so
    // would it for its owner; only the check in the program stops it. Run as
    // nobody, in nobody's directory, for whom the mode holds.
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run the program as nobody, for whom a read-only file is really read-only";
    SilentTones silent;
    auto users = user_file({ User("ANNE").security(20), User("BOB").security(0), User("CARL").security(3) });
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    // The name matches none of the three users, so the change pass has nothing to alter and the
    // run reaches the rebuild, which is the step under test.
    dir.write("KAVUSERS.DAT", "NOBODY_HERE,5\r\n");
    read_only_for_nobody(dir.path(), "USERS.BBS");

    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    auto result = run_kavusers(dir.path(), { "UPDATE" }, as_nobody);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find(rebuild_aborted), std::string::npos) << result.out;
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), 0444u);
    EXPECT_EQ(dir.read("USERS.BAC"), users);
    EXPECT_EQ(dir.names(), files_after_success);
}

// Both runs use the same directory with nothing reset in between, so the second has to start from
// whatever the failed one left behind.
TEST(RebuildEndToEnd, FileSizeLimitPartWayLeavesTheUserFileWholeAndARerunFinishes)
{
    SilentTones silent;
    std::vector<kavusers::UserRecord> records;
    // Users 0 and 10 get level zero, so 18 of the 20 records survive the purge: at 184 bytes each,
    // 18 make the 3312 bytes.
    for (int i = 0; i < 20; ++i)
        records.push_back(User("USER " + std::to_string(i)).security(i % 10 == 0 ? 0 : 10).fill_unused());
    auto users = user_file(records); // 3680 bytes, 3312 of them kept

    // The backup copy, the largest file a run writes, cannot be written
    // whole: the change pass aborts, and nothing has changed.
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    dir.write("KAVUSERS.DAT", "");
    dir.write("USERS.BAC", "AN OLD BACKUP");
    RunOptions limited;
    // Ten records take 1840 bytes, so a write stops inside the eleventh. The limit is below both
    // 3680 and 3312.
    limited.file_size_limit = 2000;
    auto result = run_kavusers(dir.path(), { "UPDATE" }, limited);
    EXPECT_EQ(result.status, 2);
    // The message names UPDATE, not REBUILD, which shows that the run stopped before the rebuild
    // began.
    EXPECT_NE(result.out.find("\nError Occured During UPDATE of USERS.BBS - Aborted.\n"), std::string::npos) << result.out;
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(dir.read("USERS.BAC"), "AN OLD BACKUP");
    EXPECT_EQ(dir.names(), files_after_success);

    // No options are passed this time, so the size limit is gone and the same command can finish.
    auto rerun = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(rerun.status, 0);
    EXPECT_EQ(dir.read("USERS.BBS"), purged(users));
    EXPECT_EQ(dir.read("USERS.BAC"), users);
    EXPECT_EQ(dir.names(), files_after_success);
}

TEST(RebuildEndToEnd, EachNewFileIsOnDiskBeforeItIsRenamedAndEachRenameIsFlushed)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "strace would trace wine, not the program";
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("ANNE").security(20), User("BOB") }));
    dir.write("KAVUSERS.DAT", "");
    // The calls are in the order they were traced, so comparing two indexes compares two moments.
    auto calls = trace_update(strace, dir.path());

    // Gives the index of the first match at or after from, or calls.size() when there is none.
    // Starting at calls.size() is allowed and gives calls.size() again, so a step that was not
    // found carries over to the searches that start from it.
    auto position = [&](std::size_t from, auto&& matches) {
        auto found = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), matches);
        return static_cast<std::size_t>(found - calls.begin());
    };
    auto fsync_of = [](const char* file) {
        return [file](const FileCall& call) { return call.syscall == "fsync" && call.file == file; };
    };
    auto rename_of = [](const char* from, const char* to) {
        // Both names are put in quotes with the comma that follows, as strace prints path
        // arguments, so a longer name does not match. Comparing where the two stand tells the
        // direction: a rename the other way round does not match.
        return [from = "\"" + std::string(from) + "\", ", to = "\"" + std::string(to) + "\", "](const FileCall& call) {
            return call.syscall == "renameat2" && call.line.find(from) < call.line.find(to);
        };
    };
    auto new_file_synced = position(0, fsync_of("USERS.TMP"));
    auto backup_synced = position(0, fsync_of("USERS.BA~"));
    auto backup_renamed = position(0, rename_of("USERS.BA~", "USERS.BAC"));
    // The directory may be flushed more than once, so the search starts at the rename; an earlier
    // flush of "." would prove nothing about it.
    auto backup_rename_synced = position(backup_renamed, fsync_of("."));
    auto replaced = position(0, rename_of("USERS.TMP", "USERS.BBS"));
    auto replace_synced = position(replaced, fsync_of("."));
    // This one check covers the missing steps as well. If the last flush was found, so was the
    // replacement; each comparison below then needs an index smaller than a real one, which
    // calls.size() cannot be.
    ASSERT_LT(replace_synced, calls.size());
    EXPECT_LT(new_file_synced, replaced);
    EXPECT_LT(backup_synced, backup_renamed);
    // The backup's new name has to be durable before the user file is replaced, or a power cut
    // could leave the replacement without its backup.
    EXPECT_LT(backup_rename_synced, replaced);
}

TEST(RebuildEndToEnd, NoWriteEverReachesTheUserFileAndOnlyTheRenameChangesIt)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "strace would trace wine, not the program";
    SilentTones silent;
    REQUIRE_STRACE(strace);
    auto scene = small_update_scenes().back().second;
    // The trace goes to a directory of its own, so that strace's file does not appear among those
    // the program works on.
    TempDir dir, trace_dir;
    scene.lay_out(dir);
    auto trace_file = trace_dir.file("trace.txt");
    auto result = run_program(strace, dir.path(),
        strace_kavusers(trace_file,
            { "-y", "-e",
                "trace=openat,write,pwrite64,pwritev,pwritev2,writev,ftruncate,truncate,fallocate,rename,renameat,"
                "renameat2,unlink,unlinkat,link,linkat,symlink,symlinkat" },
            { "UPDATE" }));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The run must have really changed and purged the file; otherwise a run that did nothing would
    // say little about how the file is written.
    ASSERT_EQ(dir.read("USERS.BBS"), purged(reference_run(scene).changed));

    auto trace = trace_dir.read("trace.txt");
    std::vector<std::string> touching;
    std::size_t start = 0;
    while (start < trace.size()) {
        // A last line without a newline gives npos: substr then takes the rest, and start moves to
        // the end of the trace, which ends the loop.
        auto end = trace.find('\n', start);
        auto line = trace.substr(start, end - start);
        start = end == std::string::npos ? trace.size() : end + 1;
        // "-y" shows the path behind each descriptor: "3</dir/USERS.BBS>".
        // Standard error names the file in its lines; that is no call on it.
        auto call = line.substr(std::min(line.size(), line.find_first_not_of("0123456789 ")));
        if (line.find("USERS.BBS") != std::string::npos && !call.starts_with("write(2<"))
            touching.push_back(call);
    }
    // With no lines collected the loop below would check nothing.
    ASSERT_FALSE(touching.empty());
    int renames = 0;
    for (auto const& call : touching) {
        SCOPED_TRACE(call);
        // Opening the file to read is allowed any number of times. O_TRUNC is checked separately
        // because it can empty a file even when combined with O_RDONLY.
        if (call.starts_with("openat(")) {
            EXPECT_NE(call.find("O_RDONLY"), std::string::npos) << "opened for writing";
            EXPECT_EQ(call.find("O_TRUNC"), std::string::npos);
            continue;
        }
        // RENAME_EXCHANGE swaps the two names in one step, so USERS.BBS names a complete file at
        // every moment and the old one is left under USERS.TMP. Any write, truncation, unlink or
        // link that names the file fails here.
        EXPECT_TRUE(call.starts_with("renameat2(") && call.find("\"USERS.TMP\", ") < call.find("\"USERS.BBS\", ")
            && call.find("RENAME_EXCHANGE") != std::string::npos)
            << "the only other call on it";
        ++renames;
    }
    EXPECT_EQ(renames, 1);
}

TEST(RebuildEndToEnd, AUserFileItsOwnerMayOnlyReadIsNeverReplacedByAnyone)
{
    // Run as whoever runs the tests: as root (in CI) the kernel would allow
    // every write, and only the owner's bit stops the program.
    SilentTones silent;
    auto users = user_file({ User("ANNE").security(20), User("BOB").security(0), User("CARL").security(3) });
    // The two change lists stop the run at different passes. CARL exists, so the change pass has a
    // record to alter and stops before any backup; NOBODY matches no one, so the run goes on to
    // the rebuild and has made the backup by the time it stops.
    struct Case {
        const char* what;
        const char* change_list;
        const char* message;
        bool backed_up;
    } const cases[] = {
        { "a change: the change pass stops at it", "CARL,4\r\n", "\nError Occured During UPDATE of USERS.BBS - Aborted.\n", false },
        { "no change: the rebuild backs up but does not replace", "NOBODY,4\r\n", rebuild_aborted.c_str(), true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        dir.write("KAVUSERS.DAT", c.change_list);
        // The mode is set last, once the file has its contents, since an ordinary user could not
        // write to it afterwards.
        std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0444));
        auto result = run_kavusers(dir.path(), { "UPDATE" });
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), 0444u);
        EXPECT_EQ(dir.exists("USERS.BAC"), c.backed_up);
        if (c.backed_up) {
            EXPECT_EQ(dir.read("USERS.BAC"), users);
        }
        // The listing differs between the cases, as only one has a backup, so the two temporary
        // names are checked one by one instead of against files_after_success.
        EXPECT_FALSE(dir.exists("USERS.TMP"));
        EXPECT_FALSE(dir.exists("USERS.BA~"));
    }
}

TEST(RebuildEndToEnd, AFullDiskDuringTheRebuildLeavesEverythingAsItWasAndNoFuller)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "wine reports a full disk as a general failure, not in the system's words";
    // Room for the user file and its backup copy, not for the new user file
    // besides.
    SilentTones silent;
    std::vector<kavusers::UserRecord> records;
    // Eleven users get level zero, so the new user file would hold 209 records or 38,456 bytes.
    // That still takes ten pages of 4096 bytes: the purge does not make it small enough to fit.
    for (int i = 0; i < 220; ++i)
        records.push_back(User("USER " + std::to_string(i)).security(i % 20 == 0 ? 0 : 10).fill_unused());
    auto users = user_file(records); // 40,480 bytes: ten pages
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    dir.write("KAVUSERS.DAT", "USER_1,30\r\n");
    dir.write("USERS.BAC", "OLD BACKUP");
    auto ran = run_kavusers_on_small_disk(dir, 96, { "UPDATE" });
    if (!ran.skipped.empty())
        GTEST_SKIP() << ran.skipped;
    EXPECT_EQ(ran.result.status, 2) << ran.result.err;
    // The REBUILD message shows that the disk filled up in the second pass and not already in the
    // change pass.
    EXPECT_NE(ran.result.out.find(rebuild_aborted), std::string::npos) << ran.result.out;
    // Equal figures mean that the partly written files were removed and their space given back, so
    // the failed run does not make the shortage worse.
    EXPECT_EQ(ran.used_after, ran.used_before);
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(dir.read("USERS.BAC"), "OLD BACKUP");
    EXPECT_EQ(dir.names(), files_after_success);
}

TEST(RebuildEndToEnd, OnlyTheNewFilesHaveTheirWriteOutStartedAndEachBeforeItsFlush)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "only the Linux layer starts the write-out early";
    // Starting the write-out early only shortens the flushes; it is asked for
    // the files that are flushed and never for the user file or the export,
    // a few MiB at a time: 30,000 users are some 5.5 MB.
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    std::vector<kavusers::UserRecord> users;
    // Every fiftieth user, 600 in all, is at level zero, and the change list drops USER 7 as well.
    // The new user file still holds 29,399 records, some 5.4 MB, so it is nearly as large as the
    // backup.
    for (int i = 0; i < 30000; ++i)
        users.push_back(User("USER " + std::to_string(i)).security(static_cast<std::uint16_t>(i % 50)));
    dir.write("USERS.BBS", user_file(users));
    dir.write("KAVUSERS.DAT", "\"USER 7\",0\r\n");
    auto calls = trace_update(strace, dir.path());

    // try_emplace keeps the first write-out of each file, while the plain assignment keeps the
    // last flush. The comparison below is therefore between a file's first write-out and its last
    // fsync.
    std::map<std::string, std::size_t> first_write_out, flushed;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].syscall == "sync_file_range")
            first_write_out.try_emplace(calls[i].file, i);
        else if (calls[i].syscall == "fsync")
            flushed[calls[i].file] = i;
    }
    for (auto const& [file, at] : first_write_out) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(file == "USERS.TMP" || file == "USERS.BA~");
        // This has to come before the lookup with [], which would insert an index of 0 for a file
        // that was never flushed.
        ASSERT_TRUE(flushed.contains(file));
        EXPECT_LT(at, flushed[file]);
    }
    // Without these two checks a run that never started a write-out would pass, as the loop above
    // would have nothing to go through.
    EXPECT_TRUE(first_write_out.contains("USERS.TMP"));
    EXPECT_TRUE(first_write_out.contains("USERS.BA~"));
}

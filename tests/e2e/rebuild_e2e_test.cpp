// The rebuild pass through the real binary: a whole update run, a user file
// that may only be read, a file size limit part way, and the order in which
// the new files are made durable.
#include "e2e/update_faults.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace test_support;

namespace {

// Compared whole with the directory's names, so the order counts, and a USERS.TMP or USERS.BA~
// left behind fails the test as surely as a missing backup.
const std::vector<std::string> files_after_success { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" };
// The line breaks at both ends make a search for it match only where the message has a row to
// itself.
const std::string rebuild_aborted = "\nError Occured During REBUILD of USERS.BBS - Aborted.\n";

// The mode bits of the name itself, as lstat follows no link. A missing file gives 0, which
// matches none of the modes expected below. The mask 07777 keeps the set-id and sticky bits, so a
// stray one shows too.
std::uint32_t permission_bits(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

}

// Each user takes a different way through the run: ANNE is untouched, BOB is dropped to 0 by the
// change list, CARL is at 0 from the start and DORA is raised. That gives two users written and
// two deleted, while the backup holds all four as they stood between the change pass and the
// purge.
TEST(RebuildEndToEnd, UpdatePurgesLevelZeroUsersAndKeepsTheChangedFileAsBackup)
{
    SilentTones silent;
    auto anne = User("ANNE").from("TOWN").password("pw").security(20).fill_unused();
    auto bob = User("BOB").security(30).fill_unused();
    auto carl = User("CARL").from("NOWHERE").security(0).fill_unused();
    auto dora = User("DORA").phone("555-0100").security(40).fill_unused();
    // BOB as the change pass leaves him: level 0 and marked deleted. CARL, whom no change names,
    // goes into the backup without the mark.
    auto bob_dropped = User(bob).security(0).deleted().byte(kavusers::delete_mark_offset, 1);
    auto dora_raised = User(dora).security(50);

    TempDir dir;
    dir.write("KAVUSERS.TMP", "marker");
    dir.write("USERS.BBS", user_file({ anne, bob, carl, dora }));
    dir.write("KAVUSERS.DAT", "BOB,0\r\nDORA,50\r\n");
    dir.write("USERS.BAC", "AN OLD BACKUP");
    // A leftover new file with a user of its own: GHOST must not reach the rebuilt file, nor may
    // USERS.TMP outlast the run.
    dir.write("USERS.TMP", user_file({ User("GHOST").security(9) }));
    // Not the 0644 a new file gets under the usual umask, so finding 0640 afterwards shows that
    // the mode was carried over.
    std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0640));

    auto result = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Each panel shows the last user of its kind: DORA, copied after ANNE and already at her new
    // level 50, and CARL, deleted after BOB.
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
    EXPECT_EQ(dir.read("USERS.BAC"), user_file({ anne, bob_dropped, carl, dora_raised }));
    EXPECT_EQ(dir.names(), files_after_success);
    EXPECT_EQ(dir.read("KAVUSERS.TMP"), "marker");
    // Windows files have no permission bits: new ones take the folder's rules.
    if (windows_program_under_test().empty()) {
        EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), 0640u);
        EXPECT_EQ(permission_bits(dir.file("USERS.BAC")), 0640u);
    }
}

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
    // No user has this name, so the change pass alters nothing and the backup can be compared with
    // the original bytes.
    dir.write("KAVUSERS.DAT", "NOBODY_HERE,5\r\n");
    read_only_for_nobody(dir.path(), "USERS.BBS");

    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    auto result = run_kavusers(dir.path(), { "UPDATE" }, as_nobody);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find(rebuild_aborted), std::string::npos) << result.out;
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), 0444u);
    // Backup and new file are both complete: the run is stopped only at the replace itself, with
    // its work kept beside the untouched user file.
    EXPECT_EQ(dir.read("USERS.BAC"), users);
    EXPECT_EQ(dir.read("USERS.TMP"), purged(users));
}

TEST(RebuildEndToEnd, FileSizeLimitPartWayLeavesTheUserFileWholeAndARerunFinishes)
{
    SilentTones silent;
    std::vector<kavusers::UserRecord> records;
    // Users 0 and 10 get level 0, so 18 of the 20 records survive the purge: 18 * 184 = 3312
    // bytes.
    for (int i = 0; i < 20; ++i)
        records.push_back(User("USER " + std::to_string(i)).security(i % 10 == 0 ? 0 : 10).fill_unused());
    auto users = user_file(records); // 3680 bytes, 3312 of them kept

    struct Case {
        const char* what;
        // 2000 is below the 3312 bytes of the new file, so that write fails first. 3500 lets the
        // new file through but not the backup's 3680 bytes.
        long limit;
        bool new_file_complete;
    } const cases[] = {
        { "writing USERS.TMP", 2000, false },
        { "copying the backup", 3500, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        dir.write("KAVUSERS.DAT", "");
        dir.write("USERS.BAC", "AN OLD BACKUP");
        RunOptions limited;
        limited.file_size_limit = c.limit;
        auto result = run_kavusers(dir.path(), { "UPDATE" }, limited);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.out.find(rebuild_aborted), std::string::npos) << result.out;
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        EXPECT_EQ(dir.read("USERS.BAC"), "AN OLD BACKUP");
        EXPECT_EQ(dir.read("USERS.TMP") == purged(users), c.new_file_complete);

        // Without the limit and in the same directory: what the failed run left, a cut-off
        // USERS.TMP included, must not end up in the result.
        auto rerun = run_kavusers(dir.path(), { "UPDATE" });
        EXPECT_EQ(rerun.status, 0);
        EXPECT_EQ(dir.read("USERS.BBS"), purged(users));
        EXPECT_EQ(dir.read("USERS.BAC"), users);
        EXPECT_EQ(dir.names(), files_after_success);
    }
}

TEST(RebuildEndToEnd, EachNewFileIsOnDiskBeforeItIsRenamedAndEachRenameIsFlushed)
{
    SilentTones silent;
    auto strace = usable_strace();
    if (!strace)
        GTEST_SKIP() << "strace is not installed or may not trace programs here";
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("ANNE").security(20), User("BOB") }));
    dir.write("KAVUSERS.DAT", "");
    auto calls = trace_update(*strace, dir.path());

    // Index of the first match at or after `from`, or calls.size() when there is none. A missing
    // call therefore sorts after every real one and fails the comparisons below.
    auto position = [&](std::size_t from, auto&& matches) {
        auto found = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), matches);
        return static_cast<std::size_t>(found - calls.begin());
    };
    auto fsync_of = [](const char* file) {
        return [file](const FileCall& call) { return call.syscall == "fsync" && call.file == file; };
    };
    // Only the start of the traced line is compared, so the result strace prints after the call
    // does not matter.
    auto rename_of = [](const char* from, const char* to) {
        auto text = std::string("rename(\"") + from + "\", \"" + to + "\")";
        return [text](const FileCall& call) { return call.line.starts_with(text); };
    };
    auto new_file_synced = position(0, fsync_of("USERS.TMP"));
    auto backup_synced = position(0, fsync_of("USERS.BA~"));
    auto backup_renamed = position(0, rename_of("USERS.BA~", "USERS.BAC"));
    // The search starts at the rename, since a flush of the directory before it would say nothing
    // about the new name.
    auto backup_rename_synced = position(backup_renamed, fsync_of("."));
    auto replaced = position(0, rename_of("USERS.TMP", "USERS.BBS"));
    auto replace_synced = position(replaced, fsync_of("."));
    // Covers a missing replace as well: `replaced` would be calls.size(), and the search from
    // there finds nothing.
    ASSERT_LT(replace_synced, calls.size());
    // Were the rename to come first, a crash could leave USERS.BBS naming a file whose bytes never
    // reached the disk.
    EXPECT_LT(new_file_synced, replaced);
    EXPECT_LT(backup_synced, backup_renamed);
    // The backup's name must be on disk before the old user file loses its own, or a crash between
    // the two could leave the purged users in neither file.
    EXPECT_LT(backup_rename_synced, replaced);
}

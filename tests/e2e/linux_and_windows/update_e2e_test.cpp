// Update mode through the real binary: the failures of the change pass.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;

// The change list touches only the second record, so the run gets past the first one unchanged and
// fails at the write of the second. A failed write ends with status 2, while the refusals in the
// tests below end with 1.
TEST(UpdateMode, ReadOnlyUserFileAbortsTheUpdateAndKeepsEveryByte)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run the program as nobody, for whom a read-only file is really read-only";
    TempDir dir;
    auto users = user_file({ User("FIRST USER").security(20), User("SECOND USER").security(30) });
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    // The underscore stands for the blank in the name: SECOND_USER finds the record SECOND USER,
    // as the CHANGED panel checked below shows. Level 0 differs from the stored 30, so there is
    // something to write.
    dir.write("KAVUSERS.DAT", "SECOND_USER,0\r\n");
    read_only_for_nobody(dir.path(), "USERS.BBS");

    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    auto result = run_kavusers(dir.path(), { "UPDATE" }, as_nobody);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "kavusers: USERS.BBS: Permission denied (the update was aborted; USERS.BBS is as it was)\n");
    // The panels of both records stand above the message; the second was
    // changed in memory, and the write of it failed.
    EXPECT_NE(result.out.find("CHANGED:  Name....: SECOND USER"), std::string::npos);
    EXPECT_NE(result.out.find("\nError Occured During UPDATE of USERS.BBS - Aborted.\n"), std::string::npos);
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    // The list is exact, so a backup or temporary file left by the aborted run would fail here
    // too.
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BBS" }));
}

// The first entry has nothing after its comma and the second has a level, so one bad entry refuses
// the whole list.
TEST(UpdateMode, RefusedChangeListExitsWithOneAndTouchesNothing)
{
    TempDir dir;
    auto users = user_file({ User("FIRST USER").security(20) });
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    dir.write("KAVUSERS.DAT", "FIRST_USER,\r\nSECOND,5\r\n");
    auto result = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(result.status, 1);
    // Compared whole: no user panel may stand between the title block and the message, so the
    // refusal comes before any record is shown.
    EXPECT_EQ(result.out,
        title_block_text() + "\nChange list entry 1 has no valid security level - no changes made.\n");
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BBS" }));
}

TEST(UpdateMode, ChangeListThatCannotBeOpenedIsTheRefusal)
{
    TempDir dir;
    auto users = user_file({ User("FIRST USER").security(20) });
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    // A directory of that name exists but cannot be read as a file, even by root, whom permission
    // bits would not stop.
    std::filesystem::create_directory(dir.file("KAVUSERS.DAT"));
    auto result = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(result.out, title_block_text() + "\nPlease run this program from the STARTKAV.BAT file ONLY\n");
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(result.status, 1);
}

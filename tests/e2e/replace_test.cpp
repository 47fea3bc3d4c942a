// Replacing the user file without a race: a BBS node that holds USERS.BBS
// open from before the run, and a backup that is a second name of it.
#include "e2e/replace_instant.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KAVUSERS_BINARY

using namespace test_support;
using namespace replace_instant;

// A node that holds USERS.BBS open from before the run: nothing is done, and
// the operator is told to run the update when the board is quiet. Where the
// run cannot tell (it is neither the file's owner nor allowed leases), it goes
// on as it would without the node.
TEST(ReplaceInstant, AUserFileHeldOpenBeforeTheUpdateIsRefusedUpFrontWhereTheSystemTells)
{
    SilentTones silent;
    {
        TempDir dir;
        lay_out(dir);
        auto before = dir.files();
        Held node(dir.file("USERS.BBS"));
        ASSERT_GE(node.fd, 0);
        auto result = run_kavusers(dir.path(), { "UPDATE" });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, title_block_text() + "\nUSERS.BBS is open in another program - nothing was done.\n");
        EXPECT_EQ(result.err,
            "kavusers: USERS.BBS is open in another program (a BBS node?); run UPDATE when the board is quiet "
            "(nothing was done)\n");
        EXPECT_TRUE(dir.files() == before);
        // An export only reads it.
        EXPECT_EQ(run_kavusers(dir.path(), { "READ" }).status, 0);
    }
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run the program as an account that does not own the user file";
    TempDir dir;
    lay_out(dir);
    give_to_nobody(dir.path());
    ASSERT_EQ(::chown(dir.file("USERS.BBS").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.file("USERS.BBS").c_str(), 0666), 0);
    Held node(dir.file("USERS.BBS"));
    ASSERT_GE(node.fd, 0);
    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    auto result = run_kavusers(dir.path(), { "UPDATE" }, as_nobody);
    EXPECT_EQ(result.status, 0) << result.err;
    // The only word: nobody cannot give the new files root's group.
    EXPECT_EQ(result.err,
        "kavusers: USERS.BBS: its group root could not be given to the new files (the run works as nobody); they are "
        "readable by their owner only\n");
    EXPECT_EQ(dir.read("USERS.BBS"), user_file({ User("ANNE").security(25), User("CARL").security(40) }));
}

// USERS.BAC a second name of USERS.BBS: the backup's own rename changes the
// user file's link count, which is no other program's write.
TEST(ReplaceInstant, ABackupThatIsASecondNameOfTheUserFileIsReplacedWithoutAFalseRefusal)
{
    SilentTones silent;
    TempDir dir;
    lay_out(dir);
    std::filesystem::remove(dir.file("USERS.BAC"));
    std::filesystem::create_hard_link(dir.file("USERS.BBS"), dir.file("USERS.BAC"));
    auto result = run_kavusers(dir.path(), { "UPDATE" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.read("USERS.BBS"), user_file({ User("ANNE").security(25), User("CARL").security(40) }));
    EXPECT_EQ(dir.read("USERS.BAC"),
        user_file({ User("ANNE").security(25), User("BOB").security(0), User("CARL").security(40) }));
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
}

#endif

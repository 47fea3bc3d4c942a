// usersbbs changes: the change list as kavusers UPDATE would take it.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

RunResult usersbbs(const TempDir& dir, const std::vector<std::string>& args)
{
    return run_program(USERSBBS_BINARY, dir.path(), args);
}

}

TEST(UsersbbsChanges, ShowsEachEntryWithTheRecordsItWouldChange)
{
    TempDir dir;
    dir.write("USERS.BBS", user_file({ User("FIRST USER").security(5), User("SECOND USER"), User("FIRST USER") }));
    dir.write("KAVUSERS.DAT", "FIRST_USER,25\r\n\"SECOND USER\",0.4\nnobody,9\r\nSECOND_USER,100.5\r\n");
    auto before = dir.read("USERS.BBS");
    auto result = usersbbs(dir, { "changes" });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
        "Change list KAVUSERS.DAT: 4 entries for USERS.BBS\n"
        "  #  Name                                   Level    Records\n"
        "  1  FIRST USER                             25       records 1, 3\n"
        "  2  SECOND USER                            0 (read as 0.4)  record 2 (removes)\n"
        "  3  nobody                                 9        no record\n"
        "  4  SECOND USER                            100 (read as 100.5)  record 2\n"
        "1 entry matches no user; names must match exactly, case included.\n"
        "kavusers UPDATE would apply the list.\n");
    EXPECT_EQ(dir.read("USERS.BBS"), before);
}

TEST(UsersbbsChanges, SaysWhyAListWouldBeRefused)
{
    TempDir dir;
    dir.write("USERS.BBS", user_file({ User("A") }));
    dir.write("LIST.DAT", "A,1\r\nB,\r\n");
    auto result = usersbbs(dir, { "changes", "LIST.DAT" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
        "Change list LIST.DAT: entry 2 has no valid security level.\n"
        "kavusers UPDATE would refuse the whole list and change nothing.\n");
}

TEST(UsersbbsChanges, MissingFilesGiveAOneLineError)
{
    TempDir dir;
    dir.write("KAVUSERS.DAT", "A,1\r\n");
    for (auto args : { std::vector<std::string> { "changes", "NOPE.DAT" }, std::vector<std::string> { "changes" },
             std::vector<std::string> { "changes", "KAVUSERS.DAT", "USERS.BBS", "extra" } }) {
        auto result = usersbbs(dir, args);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("usersbbs: ")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

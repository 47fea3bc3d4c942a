// What only the Windows build has to show, through wine: its companion tool
// gives the same files and text as the Linux one, and its command line
// reaches the program as the C runtime splits it.
#ifdef USERSBBS_BINARY
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <chrono>

#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

// usersbbs.exe beside the kavusers.exe under test.
std::string windows_usersbbs()
{
    return (std::filesystem::path(windows_program_under_test()).parent_path() / "usersbbs.exe").string();
}

RunResult through_wine(const std::string& dir, const std::string& program, const std::vector<std::string>& args)
{
    auto command = kavusers_command();
    command.back() = program;
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command.front(), dir, std::vector<std::string>(command.begin() + 1, command.end()));
}

}

TEST(WindowsProgram, UsersbbsMakesTheSameSampleAndTheSameListingAsOnLinux)
{
    if (windows_program_under_test().empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    struct Case {
        std::vector<std::string> args;
    } const cases[] = {
        { { "sample", "bbs", "40" } },
        { { "list", "bbs/USERS.BBS" } },
        { { "changes", "bbs/CHANGES.DAT", "bbs/USERS.BBS" } },
        { { "--help" } },
        { { "nonsense" } },
    };
    TempDir linux_dir, windows_dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto expected = run_program(USERSBBS_BINARY, linux_dir.path(), c.args);
        auto result = through_wine(windows_dir.path(), windows_usersbbs(), c.args);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
    }
    for (auto name : { "USERS.BBS", "CHANGES.DAT" })
        EXPECT_EQ(windows_dir.read(std::string("bbs/") + name), linux_dir.read(std::string("bbs/") + name)) << name;
    EXPECT_FALSE(windows_dir.exists("bbs/KAVUSERS.TMP"));
}

TEST(WindowsProgram, EveryArgumentArrivesWholeAndTheTailJoinsThemWithBlanks)
{
    if (windows_program_under_test().empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    // Wine quotes each argument into the command line; the program splits it
    // back as the C runtime does. A word with a blank, quotes or backslashes
    // must come back as it was, or the tail would differ from Linux's.
    struct Case {
        std::vector<std::string> args;
    } const cases[] = {
        { { "  read" } },
        { { "READ", "extra words" } },
        { { "\"READ\"" } },
        { { "a\\\"b", "c\\\\" } },
        { { "" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.front());
        TempDir linux_dir, windows_dir;
        for (auto* dir : { &linux_dir, &windows_dir }) {
            dir->write("KAVUSERS.TMP", "");
            dir->write("USERS.BBS", std::string(184, '\0'));
        }
        auto expected = run_program(KAVUSERS_BINARY, linux_dir.path(), c.args);
        auto result = run_kavusers(windows_dir.path(), c.args);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(windows_dir.names(), linux_dir.names());
    }
}
TEST(WindowsProgram, WhileOneRunHoldsTheMarkerASecondIsRefused)
{
    if (windows_program_under_test().empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    TempDir dir, recordings;
    // Every user dropped: the tones hold the first run for seconds.
    auto bbs = dropping_everyone(20);
    bbs.lay_out(dir);
    auto events = recordings.file("events");
    recordings.write("events", "");
    RunOptions sounding;
    sounding.environment.push_back("KAVUSERS_SOUND=pcspkr:" + events);
    auto first = start_kavusers(dir.path(), { "UPDATE" }, sounding);
    // Its tones have begun, so it holds the lock.
    ASSERT_TRUE(wait_until([&] { return !recordings.read("events").empty(); }, std::chrono::seconds(30),
        std::chrono::milliseconds(10)))
        << "the first run never sounded";

    auto second = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(second.err, "kavusers: KAVUSERS.TMP: another kavusers run holds its lock (nothing was done)\n");
    EXPECT_EQ(dir.read("KAVUSERS.DAT"), bbs.change_list) << "the second run wrote the exchange file";
    auto first_result = finish_program(first);
    EXPECT_EQ(first_result.status, 0) << first_result.out << first_result.err;
    EXPECT_EQ(dir.read("USERS.BBS"), "");
}
#endif

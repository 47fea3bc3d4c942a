// The DOS platform layer in DOSBox, through its own test program DOSCHECK:
// exit codes, the command tail, file calls, the replace cut short at each
// step, the screen, the speaker, the keyboard and the break keys.
#include "support/dosbox.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace test_support;

namespace {

const std::string check_program = "DOSCHECK.EXE";

DosCommand check(const std::string& tail) { return { check_program, tail, {}, false }; }

// NAME=VALUE lines of a check's report.
std::map<std::string, std::string> report(const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}

TEST(DosPlatform, ExitCodesAndTheCommandTailComeBackExactly)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(),
        { check("EXIT 0"), check("EXIT 7"), check("EXIT 42"), check("EXIT 255"), check("TAIL  read  x") });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(session.results[0].errorlevel, 0);
    EXPECT_EQ(session.results[1].errorlevel, 7);
    EXPECT_EQ(session.results[2].errorlevel, 42);
    EXPECT_EQ(session.results[3].errorlevel, 255);
    // DOS keeps the blank after the name and every blank the operator typed.
    EXPECT_EQ(session.results[4].out, "tail=[ TAIL  read  x]\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string> {});
}

TEST(DosPlatform, FileCallsAnswerWithDosErrorsAndBytesReadBackExactly)
{
    REQUIRE_DOS(check_program);
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run DOSBox as nobody, for whom a mode 0444 file is read-only in DOS";
    TempDir dir;
    dir.write("RO.DAT", "READ ONLY");
    read_only_for_nobody(dir.path(), "RO.DAT");
    DosOptions as_nobody;
    as_nobody.as_nobody = true;
    auto session = run_in_dosbox(dir.path(), { check("FILES") }, as_nobody);
    ASSERT_TRUE(session.ran) << session.log;
    auto r = report(session.results[0].out);
    std::map<std::string, std::string> expected {
        { "create_new", "0" },
        { "create_new_again", "80" },
        { "write", "0" },
        { "write_past_end", "0" },
        { "write_nothing", "0" },
        { "size_status", "0" },
        { "size", "1003" },
        { "read", "0" },
        { "read_got", "463" },
        { "read_text", "UVWXYZABCDEF" },
        { "gap_reads_as_zeros", "1" },
        { "read_past_end", "0" },
        { "read_past_end_got", "0" },
        { "commit", "0" },
        { "close", "0" },
        { "rename", "0" },
        { "rename_onto_existing", "5" },
        { "open_missing", "2" },
        { "attributes_missing", "2" },
        { "attributes", "0" },
        { "attributes_value", "32" },
        { "attributes_ro", "0" },
        // DOSBox shows a file that the host refuses to write without the
        // read-only attribute; it refuses the write all the same.
        { "attributes_ro_value", "32" },
        { "open_ro_for_writing", "5" },
        { "remove", "0" },
        { "remove_again", "2" },
        { "name_with_nul", "2" },
        { "replace_missing_target", "0" },
        { "replace_existing", "0" },
        { "replace_onto_read_only", "5" },
        { "error_numbers", "53,70,61,58" },
    };
    EXPECT_EQ(r, expected);

    std::string pattern;
    for (int i = 0; i < 552; ++i)
        pattern += static_cast<char>('A' + i % 26);
    EXPECT_EQ(dir.read("B.DAT"), pattern + std::string(448, '\0') + "END");
    EXPECT_EQ(dir.read("D.DAT"), "NEW");
    EXPECT_EQ(dir.read("RO.DAT"), "READ ONLY");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "B.DAT", "D.DAT", "RO.DAT" }));
}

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
#include <unistd.h>

using namespace test_support;

namespace {

const std::string check_program = "DOSCHECK.EXE";

std::string crlf_times(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "\r\n";
    return text;
}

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
    auto tail = report(session.results[4].out);
    EXPECT_EQ(tail["tail"], "[ TAIL  read  x]");
    // The stack's depth reads back: some, and far less than its room.
    auto stack = std::stoi(tail["stack_used"]);
    EXPECT_GT(stack, 0);
    EXPECT_LT(stack, 2048);
    EXPECT_EQ(dir.names(), std::vector<std::string> {});
}

TEST(DosPlatform, AnEnvironmentVariableIsFoundByItsWholeNameAndOnlyWhenItsValueFits)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    std::string fits(79, 'x');
    auto session = run_in_dosbox(dir.path(),
        { { check_program, "ENVIRONMENT KAVUSERS_SOUND KAVUSERS_SOUN FITS TOOLONG MISSING",
            { "KAVUSERS_SOUNDX=longer", "KAVUSERS_SOUN=shorter", "KAVUSERS_SOUND=Pc Spkr", "FITS=" + fits,
                "TOOLONG=" + fits + "y" },
            false } });
    ASSERT_TRUE(session.ran) << session.log;
    auto found = report(session.results[0].out);
    EXPECT_EQ(found["KAVUSERS_SOUND"], "found [Pc Spkr]");
    EXPECT_EQ(found["KAVUSERS_SOUN"], "found [shorter]");
    EXPECT_EQ(found["FITS"], "found [" + fits + "]");
    EXPECT_EQ(found["TOOLONG"], "unset []") << "a value that does not fit leaves the buffer as it was";
    EXPECT_EQ(found["MISSING"], "unset []");
}

TEST(DosPlatform, AStackThatMeetsTheHeapEndsTheRunWithAMessageAndStatus2AndDeletesItsNewFile)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    dir.write("KEEP.DAT", "KEPT");
    auto session = run_in_dosbox(dir.path(), { { check_program, "DEEP", {}, true } });
    ASSERT_TRUE(session.ran) << session.log;
    auto const& result = session.results[0];
    EXPECT_EQ(result.errorlevel, 2);
    auto r = report(result.out);
    EXPECT_EQ(r["write"], "0");
    EXPECT_EQ(r.count("deeper"), 0u);
    EXPECT_NE(dump_screen_text(result.screen_at_exit).find("kavusers: Not enough memory for the stack"), std::string::npos)
        << dump_screen_text(result.screen_at_exit);
    EXPECT_EQ(dir.names(), std::vector<std::string> { "KEEP.DAT" });
    EXPECT_EQ(dir.read("KEEP.DAT"), "KEPT");
}

TEST(DosPlatform, AClosedStandardOutputIsGivenNulBeforeAnyFileIsOpened)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("HANDLES") });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(dir.read("H.DAT"), "5");
    EXPECT_EQ(session.results[0].out, "");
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
        // DOSBox has no SHARE, so no file locks either.
        { "share_installed", "0" },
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

// The reason of a DOS error is the DOS table's text, looked up when it is
// printed; DOS has no words for an errno value, so the text stands in.
TEST(DosPlatform, AFailurePrintsItsTextAndTheDosTablesReason)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("FAILURES") });
    ASSERT_TRUE(session.ran) << session.log;
    std::map<std::string, std::string> expected {
        { "dos_text", "File not found (open NONE.DAT)" },
        { "dos_reason", "File not found" },
        { "dos_denied_text", "Permission denied (write USERS.BBS)" },
        { "dos_denied_reason", "Access denied" },
        { "errno_text", "Permission denied (replace USERS.BBS)" },
        { "errno_reason", "Permission denied (replace USERS.BBS)" },
        { "program_text", "Bad file mode (open KAVUSERS.DAT)" },
        { "program_reason", "not a regular file" },
        { "sentence_text", "KAVUSERS.DAT was changed by another program during the run and was not replaced; run READ again" },
        { "sentence_reason", "KAVUSERS.DAT was changed by another program during the run and was not replaced; run READ again" },
    };
    EXPECT_EQ(report(session.results[0].out), expected);
}

TEST(DosPlatform, AFullDiskIsAWriteThatFailsWithDiskFull)
{
    REQUIRE_DOS(check_program);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a small disk of its own";
    TempDir dir;
    DosOptions small_disk;
    small_disk.disk_kib = 64;
    auto session = run_in_dosbox(dir.path(), { check("FILL 200") }, small_disk);
    ASSERT_TRUE(session.ran) << session.log;
    auto r = report(session.results[0].out);
    EXPECT_EQ(r["create"], "0");
    EXPECT_EQ(r["error"], "39");
    EXPECT_LE(std::stoi(r["written_kib"]), 64);
    EXPECT_EQ(r["close"], "0");
    EXPECT_TRUE(dir.exists("FILL.DAT"));
}

TEST(DosPlatform, ReplaceCutShortAtAnyStepLeavesAStateTheNextRunFinishesWithoutLosingTheFile)
{
    REQUIRE_DOS(check_program);
    const std::string old_file = "OLD USERS", new_file = "NEW USERS";
    struct Case {
        int cut_before_step;
        std::vector<std::string> after_cut;    // USERS.BBS, USERS.BB!, USERS.TMP ("-": missing)
        std::vector<std::string> after_finish;
        int replace_again; // the DOS answer of a replace tried after the finish
    } const cases[] = {
        { 1, { old_file, "-", new_file }, { old_file, "-", new_file }, 0 },
        // Both files whole: which to keep is the operator's call, so the next
        // replace is refused while the pending file is there.
        { 2, { old_file, new_file, "-" }, { old_file, new_file, "-" }, 80 },
        { 3, { "-", new_file, "-" }, { new_file, "-", "-" }, 0 },
        { 4, { new_file, "-", "-" }, { new_file, "-", "-" }, 0 },
    };
    auto state = [](const TempDir& dir) {
        std::vector<std::string> files;
        for (auto name : { "USERS.BBS", "USERS.BB!", "USERS.TMP" })
            files.push_back(dir.exists(name) ? dir.read(name) : "-");
        return files;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("cut before step " + std::to_string(c.cut_before_step));
        TempDir dir;
        dir.write("USERS.BBS", old_file);
        dir.write("USERS.TMP", new_file);
        auto cut = run_in_dosbox(dir.path(), { check("CUT " + std::to_string(c.cut_before_step)) });
        ASSERT_TRUE(cut.ran) << cut.log;
        EXPECT_EQ(cut.results[0].errorlevel, c.cut_before_step == 4 ? 0 : 99);
        EXPECT_EQ(state(dir), c.after_cut);

        auto finish = run_in_dosbox(dir.path(), { check("FINISH") });
        ASSERT_TRUE(finish.ran) << finish.log;
        EXPECT_EQ(report(finish.results[0].out)["finish"], "0");
        EXPECT_EQ(state(dir), c.after_finish);

        dir.write("USERS.TMP", "NEWER USERS");
        auto again = run_in_dosbox(dir.path(), { check("CUT 0") });
        ASSERT_TRUE(again.ran) << again.log;
        EXPECT_EQ(report(again.results[0].out)["replace"], std::to_string(c.replace_again));
        if (c.replace_again == 0) {
            EXPECT_EQ(state(dir), (std::vector<std::string> { "NEWER USERS", "-", "-" }));
        }
    }
}

TEST(DosPlatform, ScreenIsDrawnIntoVideoMemoryAndARedirectedOutputGetsItAsADosTextFile)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { { check_program, "SCREEN", {}, true } });
    ASSERT_TRUE(session.ran) << session.log;
    // At the exit: the final screen with the standard-error line below it.
    auto const& dump = session.results[0].screen_at_exit;
    ASSERT_EQ(dump.size(), 4002u);
    EXPECT_EQ(session.results[0].screen.substr(0, 4000 - 160 * 5), dump.substr(0, 4000 - 160 * 5));
    auto cell = [&](int row, int column) {
        return static_cast<std::uint8_t>(dump[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2)]);
    };
    auto attribute = [&](int row, int column) {
        return static_cast<std::uint8_t>(dump[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2 + 1)]);
    };
    for (int b = 0; b < 256; ++b) {
        // A cell never written shows as a blank.
        EXPECT_EQ(cell(3 + b / 64, 1 + b % 64), b == 0 ? ' ' : b) << b;
    }
    EXPECT_EQ(cell(1, 1), 'S');
    EXPECT_EQ(cell(2, 1), ' '); // the earlier frame's '#' is gone
    EXPECT_EQ(cell(25, 80), ' ');
    EXPECT_EQ(attribute(1, 1), 0x07);
    EXPECT_EQ(attribute(25, 80), 0x07);
    // The model's cursor waits to wrap after row 9, but text stands down to
    // row 20: the cursor went below it, so the standard-error line came on
    // row 21, its control byte as '?', and the cursor after it.
    std::string row_21;
    for (int c = 1; c <= 13; ++c)
        row_21 += static_cast<char>(cell(21, c));
    EXPECT_EQ(row_21, "kavusers: A?B");
    EXPECT_EQ(dump_cursor_row(dump), 22);
    EXPECT_EQ(dump_cursor_column(dump), 1);

    std::string rows_3_to_6;
    for (int b = 0; b < 256; ++b) {
        rows_3_to_6 += static_cast<char>(b == 0 ? ' ' : b < 32 ? '?' : b);
        if (b % 64 == 63)
            rows_3_to_6 += "\r\n";
    }
    EXPECT_EQ(session.results[0].out,
        "Screen check\r\n\r\n" + rows_3_to_6 + crlf_times(13)
            + std::string(70, ' ') + "bottom row\r\n");
}

TEST(DosPlatform, SpeakerGateFollowsTheTimerTickAndTheRecordingShowsEachTonesTicks)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("SPEAKER D:\\TONES.TXT") });
    ASSERT_TRUE(session.ran) << session.log;
    auto r = report(session.results[0].out);
    EXPECT_EQ(r["gate_while_sounding"], "3");
    EXPECT_EQ(r["counter_within_divisor"], "1");
    EXPECT_EQ(r["gate_after_length"], "0");   // ended by the tick, with nobody calling in
    EXPECT_EQ(r["gate_after_finish"], "0");
    EXPECT_EQ(r["gate_tone_after_finish"], "0");
    // A first tone waits for the next tick; each later one starts at the
    // tick its predecessor ends; a rest is quiet; a tone of no length is
    // skipped; finish waits for the end of the last.
    EXPECT_EQ(dos_drive_d_file(session, "TONES.TXT"), "1 110\r\n2 300\r\n3 0\r\n5 1000\r\n8 0\r\n");
}

TEST(DosPlatform, EndingWithoutAWordToTheSpeakerStillSilencesItAndGivesTheVectorsBack)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("VECTORS"), check("ABANDON"), check("VECTORS") });
    ASSERT_TRUE(session.ran) << session.log;
    EXPECT_EQ(session.results[1].errorlevel, 7);
    auto before = report(session.results[0].out);
    auto after = report(session.results[2].out);
    EXPECT_EQ(before["vector_1b"], after["vector_1b"]);
    EXPECT_EQ(before["vector_1c"], after["vector_1c"]);
    EXPECT_FALSE(before["vector_1c"].empty());
    EXPECT_EQ(after["speaker_gate"], "0");
}

TEST(DosPlatform, TypeAheadIsFlushedAndAKeyAfterItIsRead)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("KEYS") });
    ASSERT_TRUE(session.ran) << session.log;
    auto r = report(session.results[0].out);
    EXPECT_EQ(r["waiting_before_flush"], "1");
    EXPECT_EQ(r["waiting_after_flush"], "0");
    EXPECT_EQ(r["key_read"], std::to_string(0x2C7A));
}

TEST(DosPlatform, CtrlBreakAndCtrlCAreCountedNotObeyed)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("BREAK") });
    ASSERT_TRUE(session.ran) << session.log;
    auto r = report(session.results[0].out);
    EXPECT_EQ(r["count_before"], "0");
    EXPECT_EQ(r["count_after_ctrl_break"], "1");
    EXPECT_EQ(r["first"], "2"); // Ctrl-Break, and it stays the first
    EXPECT_EQ(r["count_after_ctrl_c"], "2");
    // A Ctrl-C that DOS did not look at is taken from the keyboard buffer.
    EXPECT_EQ(r["requested"], "1");
    EXPECT_EQ(r["count_after_ctrl_c_key"], "3");
    EXPECT_EQ(r["key_left"], "0");
    EXPECT_EQ(r["first_at_end"], "2");
    EXPECT_EQ(session.results[0].errorlevel, 0);
}

TEST(DosPlatform, ACtrlCTypedBeforeTheProgramStartsStopsItAsSigintWould)
{
    REQUIRE_DOS(check_program);
    TempDir dir;
    auto session = run_in_dosbox(dir.path(), { check("STOP"), check("STUFF"), check("STOP") });
    ASSERT_TRUE(session.ran) << session.log;
    auto calm = report(session.results[0].out);
    EXPECT_EQ(calm["requested"], "0");
    EXPECT_EQ(calm["name"], "");
    EXPECT_EQ(calm["went_on"], "1");
    EXPECT_EQ(session.results[0].errorlevel, 0);
    auto stopped = report(session.results[2].out);
    EXPECT_EQ(stopped["requested"], "1");
    EXPECT_EQ(stopped["name"], "Ctrl-C");
    EXPECT_EQ(stopped.count("went_on"), 0u);
    EXPECT_EQ(session.results[2].errorlevel, 130);
}

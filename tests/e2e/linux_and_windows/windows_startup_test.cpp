// The Windows start-up batch and the recipes of the Windows package's
// README.TXT, run under wine as they stand (each skips itself without the
// Windows program).
#ifdef USERSBBS_BINARY
#include "e2e/sample_board.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Reads in binary, so that the CR LF line ends of a batch file stay as they are; the search for
// the SET STATUS line further down needs them. A path that cannot be opened gives an empty string,
// which the checks on the recipes and on the batch then report.
std::string source_text(const std::string& path)
{
    std::ifstream in(KAVUSERS_SOURCE_DIR "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}

// Runs STARTKAV.BAT once for each case in a fresh directory, with the tracking command handed over
// in TRACKER. What is checked is the exit status, the end of standard error, the marker file and
// whether USERS.BBS changed.
TEST(WindowsStartUpBatch, RemovesOnlyTheMarkerItMadeAndEndsWithTheStatusOfWhatFailed)
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    // cmd.exe under the same wine as the program, the program's folder on
    // the Windows PATH.
    auto command = kavusers_command();
    // Only the last word of the command, the program, is replaced; whatever stands before it to
    // start it is kept.
    command.back() = "cmd";
    auto folder = directory_as_named(fs::path(windows).parent_path().string());
    auto cmd = [&](const TempDir& dir, const std::vector<std::string>& words, const std::string& tracker) {
        auto args = std::vector<std::string>(command.begin() + 1, command.end());
        args.insert(args.end(), words.begin(), words.end());
        RunOptions options;
        options.environment = { "WINEPATH=" + folder, "TRACKER=" + tracker };
        options.time_limit_seconds = 120;
        auto result = run_program(command.front(), dir.path(), args, options);
        // The CRs go, so that the expected messages can be written with a plain line feed.
        std::erase(result.err, '\r');
        return result;
    };
    // The status a failed tracker hands back through CALL: its own on
    // Windows; wine's cmd makes every one but 0 a 1.
    TempDir probe;
    // Measures the status instead of assuming it: the inner cmd ends with 3, and EXIT /B hands on
    // what CALL left in ERRORLEVEL. The result is used both in the expected message and as the
    // expected status of the failing trackers.
    probe.write("PROBE.BAT", "@CALL cmd /c exit 3\r\n@EXIT /B %ERRORLEVEL%\r\n");
    int through_call = cmd(probe, { "/c", "PROBE.BAT" }, "").status;
    ASSERT_TRUE(through_call == 3 || through_call == 1) << through_call;
    const std::string failed = "startkav: the tracking program ended with status " + std::to_string(through_call)
        + "; no update\n";
    struct Case {
        const char* what;
        // Null means that no marker is there before the run; otherwise this is the content that
        // must survive it.
        const char* marker_before;
        const char* tracker;
        int status;
        std::string error; // how standard error ends
        bool updated;
    } const cases[] = {
        { "all goes well", nullptr, "copy CHANGES.DAT KAVUSERS.DAT", 0, "", true },
        { "a tracker that is a batch file comes back to the update", nullptr, "TRACKER.BAT", 0, "", true },
        { "another script's marker is there", "OTHER\r\n", "copy CHANGES.DAT KAVUSERS.DAT", 1,
            "startkav: KAVUSERS.TMP is there already: another run is working, or one was cut short (delete it if "
            "none is); nothing was done\n",
            false },
        { "the tracking program fails", nullptr, "cmd /c exit 3", through_call, failed, false },
        { "a batch tracker fails", nullptr, "FAILS.BAT", through_call, failed, false },
        { "kavusers refuses", nullptr, "del KAVUSERS.DAT", 1, "startkav: kavusers UPDATE ended with status 1\n",
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A fatal failure inside a helper function only leaves the helper, so this wrapper is
        // needed to end the test as well.
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "KAVUSERS.TMP", c.marker_before));
        dir.write("TRACKER.BAT", "@ECHO OFF\r\nCOPY CHANGES.DAT KAVUSERS.DAT >NUL\r\n");
        dir.write("FAILS.BAT", "@ECHO OFF\r\nEXIT /B 3\r\n");
        auto users = dir.read("USERS.BBS");
        auto result = cmd(dir, { "/c", directory_as_named(KAVUSERS_SOURCE_DIR "/docs/examples/windows/STARTKAV.BAT") },
            c.tracker);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // Every string ends with an empty one, so a case without an error needs the comparison for
        // equality.
        if (c.error.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_TRUE(result.err.ends_with(c.error)) << result.err;
        }
        // A marker that was there before keeps its content, and one the batch made is gone, also
        // after a failure.
        if (c.marker_before) {
            EXPECT_EQ(dir.read("KAVUSERS.TMP"), c.marker_before);
        } else {
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
        }
        // Both sides are truth values: an updated case needs a file that differs, any other case
        // the same bytes.
        EXPECT_EQ(dir.read("USERS.BBS") == users, !c.updated);
    }
}
// The recipes of the Windows package's README.TXT, run under wine as they
// stand, a folder of the test's for C:\TEST: the sample by hand, the
// sample with the batch file, and the batch file with the line that keeps
// a copy of each backup.
TEST(WindowsReadme, TheRecipesRunAsWritten)
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    auto command = kavusers_command();
    command.back() = "cmd";
    // The programs and STARTKAV.BAT on the PATH, as the README has them.
    auto path = directory_as_named(fs::path(windows).parent_path().string()) + ";"
        + directory_as_named(KAVUSERS_SOURCE_DIR "/docs/examples/windows");
    auto readme = source_text("packaging/windows/README.TXT");
    // The lines indented by two blanks in the first block after `words`.
    auto block_after = [&](const std::string& words) {
        std::string lines;
        auto at = readme.find(words);
        if (at == std::string::npos)
            return lines;
        // The match begins at the line feed before the empty line. One step on, `at` is the line
        // feed just before the block's first line, which is what the loop expects.
        at = readme.find("\n\n  ", at);
        if (at != std::string::npos)
            ++at;
        while (at != std::string::npos && readme.compare(at + 1, 2, "  ") == 0) {
            auto end = readme.find('\n', at + 1);
            // With `at` 10 and `end` 20 the line is characters 11 to 19; the two blanks are
            // dropped and the 7 characters from 13 on are kept. CR LF is added because the lines
            // become a batch file.
            lines += readme.substr(at + 3, end - at - 3) + "\r\n";
            at = end;
        }
        return lines;
    };
    auto run_batch = [&](const TempDir& dir, const std::string& batch) {
        dir.write("RECIPE.BAT", "@ECHO OFF\r\n" + batch);
        auto args = std::vector<std::string>(command.begin() + 1, command.end());
        args.insert(args.end(), { "/c", "RECIPE.BAT" });
        RunOptions options;
        options.environment = { "WINEPATH=" + path };
        options.time_limit_seconds = 120;
        return run_program(command.front(), dir.path(), args, options);
    };
    struct Case {
        const char* what;
        const char* words; // the block's paragraph
        std::size_t lines;
    } const cases[] = {
        { "the sample by hand", "To try it on a sample first", 8 },
        { "the sample with the batch file", "or the same sample with the batch file", 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto recipe = block_after(c.words);
        // The count catches a README whose wording or layout has changed: words that are not found
        // give an empty block, so 0 lines, and a block cut short gives too few.
        ASSERT_EQ(std::count(recipe.begin(), recipe.end(), '\n'), static_cast<std::ptrdiff_t>(c.lines)) << recipe;
        TempDir dir;
        // Each search starts from the beginning again, so the replacement must not contain C:\TEST
        // itself, or the loop would not end. The recipe then works in TEST below the temporary
        // directory, where the checks look.
        for (std::size_t at; (at = recipe.find("C:\\TEST")) != std::string::npos;)
            recipe.replace(at, 7, directory_as_named(dir.path()) + "\\TEST");
        auto result = run_batch(dir, recipe);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        ASSERT_TRUE(dir.exists("TEST/USERS.BAC")) << result.out << result.err;
        EXPECT_LT(names_in(dir.read("TEST/USERS.BBS")).size(), 20u) << "the sample's change list purges some";
        EXPECT_FALSE(dir.exists("TEST/KAVUSERS.TMP"));
    }

    SCOPED_TRACE("a copy of the backup kept");
    // The line feed in the words is the README's own line break, so wrapping that paragraph
    // differently makes the count below fail.
    auto keep = block_after("To\nkeep a copy of each");
    ASSERT_EQ(std::count(keep.begin(), keep.end(), '\n'), 2) << keep;
    auto batch = source_text("docs/examples/windows/STARTKAV.BAT");
    // The search starts at the update, so that an equal line further up is not taken. If the
    // update is not found, the search starts past the end and finds nothing, which the next check
    // reports.
    auto after = batch.find("SET STATUS=%ERRORLEVEL%\r\n", batch.find("kavusers UPDATE"));
    ASSERT_NE(after, std::string::npos);
    // The lines go in after the status of the update was saved, so the commands in them cannot
    // change the saved value.
    batch.insert(after + std::string("SET STATUS=%ERRORLEVEL%\r\n").size(), keep);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "", nullptr));
    // cmd looks in the current directory before the PATH, so CALL takes this changed copy and not
    // the one in the examples folder.
    dir.write("STARTKAV.BAT", batch);
    fs::create_directory(dir.file("BACKUPS"));
    auto result = run_batch(dir, "SET TRACKER=copy CHANGES.DAT KAVUSERS.DAT\r\nCALL STARTKAV.BAT\r\n");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> copies;
    // Only the start of the copy's name is known here, so the folder is listed and must hold
    // exactly one file.
    for (auto const& entry : fs::directory_iterator(dir.file("BACKUPS")))
        copies.push_back(entry.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("USERS.BAC ")) << copies[0];
    EXPECT_EQ(dir.read("BACKUPS/" + copies[0]), dir.read("USERS.BAC"));

    SCOPED_TRACE("a copy that cannot be made is told");
    // Without the folder the copy has nowhere to go. The run uses the same directory again, with
    // the files as the first run left them.
    fs::remove_all(dir.file("BACKUPS"));
    auto unkept = run_batch(dir, "SET TRACKER=copy CHANGES.DAT KAVUSERS.DAT\r\nCALL STARTKAV.BAT\r\n");
    // The two streams are joined, so the message may come on either.
    EXPECT_NE((unkept.out + unkept.err).find("No copy of USERS.BAC was kept in BACKUPS"), std::string::npos)
        << unkept.out << unkept.err;
}
#endif

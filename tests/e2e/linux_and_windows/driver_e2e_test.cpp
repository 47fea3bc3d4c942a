// The real binary in a fresh directory, for every path of the driver.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace test_support;

namespace {

// Both screens are built during static initialization, before main runs, so title_block_text()
// must not depend on a global of another source file that may not be set up yet.
const std::string refusal_screen = title_block_text() + "\nPlease run this program from the STARTKAV.BAT file ONLY\n";
const std::string not_found_screen = title_block_text() + "\nThe CORVANE USERS.BBS File was not found!\n";

// The tests write one call's result and compare the file with another call's, so this has to give
// the same bytes each time.
std::string two_users()
{
    return user_file({ User("FIRST USER").password("pw").security(20).time("60").fill_unused(),
        User("SECOND USER").security(300).deleted().fill_unused() });
}

}

TEST(Driver, WithoutMarkerRefusesAndNeverTouchesTheUserFile)
{
    // READ is a valid word, so the missing marker is the only ground for refusal in both rounds.
    for (bool with_user_file : { false, true }) {
        SCOPED_TRACE(with_user_file ? "user file present" : "no user file");
        TempDir dir;
        if (with_user_file)
            dir.write("USERS.BBS", two_users());
        auto result = run_kavusers(dir.path(), { "READ" });
        EXPECT_EQ(result.out, refusal_screen);
        EXPECT_EQ(result.err, "kavusers: KAVUSERS.TMP not found in " + directory_as_named(dir.path())
                + " (start the program from the BBS's start-up script)\n");
        EXPECT_EQ(result.status, 1);
        // The whole listing is compared, so an exchange file or a leftover temporary file would
        // fail the test too.
        EXPECT_EQ(dir.names(), with_user_file ? std::vector<std::string> { "USERS.BBS" } : std::vector<std::string> {});
        if (with_user_file) {
            EXPECT_EQ(dir.read("USERS.BBS"), two_users());
        }
    }
}

// With the user file present, "" is refused with status 1 (see the next test). Status 2 here
// therefore fixes the order of the checks: the user file is looked for before the word is judged.
TEST(Driver, MissingUserFileIsReportedWhateverTheWordAndNothingIsCreated)
{
    for (auto word : { "READ", "UPDATE", "nonsense", "" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        // The marker has content here so that the last check can tell an untouched marker from one
        // that was emptied or written anew.
        dir.write("KAVUSERS.TMP", "marker");
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.out, not_found_screen);
        EXPECT_EQ(result.err, "kavusers: USERS.BBS not found in " + directory_as_named(dir.path()) + "\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(dir.names(), std::vector<std::string> { "KAVUSERS.TMP" });
        EXPECT_EQ(dir.read("KAVUSERS.TMP"), "marker");
    }
}

TEST(Driver, CommandWordsOtherThanReadAndUpdateAreRefused)
{
    // Marker and user file are both present, so only the words can be at fault. A trailing blank
    // is refused although leading blanks are accepted, a tab does not count as a leading blank,
    // and a second argument spoils a good first one.
    struct Case {
        // The outer braces make the Case and the inner ones its arguments: { {} } passes no
        // argument, { { "" } } one empty argument. A third pair around two literals would build
        // one string from two unrelated pointers.
        std::vector<std::string> args;
    } const cases[] = {
        { {} },
        { { "" } },
        { { "READ " } },
        { { "READ", "x" } },
        { { "READX" } },
        { { "\tREAD" } },
        { { "UPDATE", "now" } },
        { { "EXPORT" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", two_users());
        auto result = run_kavusers(dir.path(), c.args);
        EXPECT_EQ(result.out, refusal_screen);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(dir.read("USERS.BBS"), two_users());
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.TMP", "USERS.BBS" }));
    }
}

TEST(Driver, ReadIsAcceptedInAnyCaseAndAfterBlanks)
{
    for (auto word : { "READ", "read", "ReAd", "  read" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        // A user file of zero bytes is still a user file: the run ends with status 0 and makes the
        // exchange file.
        dir.write("USERS.BBS", "");
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.find("Please run"), std::string::npos);
        EXPECT_TRUE(dir.exists("KAVUSERS.DAT"));
    }
}

// UPDATE needs KAVUSERS.DAT. Its absence gives the refusal screen and status 1, not the not-found
// screen and status 2, and it is noticed before a backup or temporary file is made.
TEST(Driver, UpdateInLowerCaseWithoutExchangeFileIsRefused)
{
    for (auto word : { "UPDATE", "update" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", two_users());
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.out, refusal_screen);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(dir.read("USERS.BBS"), two_users());
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.TMP", "USERS.BBS" }));
    }
}

TEST(Driver, UserFileThatIsADirectoryIsReportedAsNotFound)
{
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    // The name exists, so a check for mere existence would let this pass; the run has to find that
    // it is no readable file before it creates KAVUSERS.DAT.
    std::filesystem::create_directory(dir.file("USERS.BBS"));
    auto result = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(result.out, not_found_screen);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(dir.exists("KAVUSERS.DAT"));
}

namespace {

// The project's version, as CMake has it.
std::string project_version()
{
    // If the file cannot be opened, the text stays empty, the search fails and the fallback text
    // makes the version check fail with a readable message.
    std::ifstream lists(std::string(KAVUSERS_SOURCE_DIR) + "/CMakeLists.txt");
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(lists)), std::istreambuf_iterator<char>());
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(project\(kavusers VERSION ([0-9.]+))")))
        return "(no version in CMakeLists.txt)";
    // The match points into the local text, so the group is copied into the returned string before
    // that text goes away. "project(kavusers VERSION 1.2.3" gives "1.2.3".
    return match[1];
}

}

// Asking for help is no run: no screen, no marker check, no file opened or
// made, whatever the directory holds; only the whole tail asks.
TEST(Driver, HelpAndVersionAnswerOnStandardOutputBeforeAnythingElse)
{
    // The two programs differ in the manual they name and in "/?", which asks for help on Windows
    // and is a refused word elsewhere.
    bool windows = !windows_program_under_test().empty();
    std::string manual = windows ? "kavusers.txt" : "man kavusers";
    std::vector<std::vector<std::string>> help_tails { { "--help" }, { "-h" }, { "  --help" } };
    if (windows)
        help_tails.push_back({ "/?" });
    // Filled by the first help run and compared with each later one, so all spellings must print
    // the same text in both directories.
    std::string usage;
    for (bool bbs_directory : { false, true }) {
        TempDir dir;
        if (bbs_directory) {
            dir.write("KAVUSERS.TMP", "marker");
            dir.write("USERS.BBS", two_users());
            dir.write("KAVUSERS.DAT", "FIRST_USER,0\r\n");
        }
        // Taken after the files are laid out and before the first run; the lambda compares against
        // it after each run.
        auto names = dir.names();
        auto check_untouched = [&] {
            EXPECT_EQ(dir.names(), names);
            if (bbs_directory) {
                EXPECT_EQ(dir.read("USERS.BBS"), two_users());
                EXPECT_EQ(dir.read("KAVUSERS.DAT"), "FIRST_USER,0\r\n");
            }
        };
        for (auto const& tail : help_tails) {
            SCOPED_TRACE(tail[0] + (bbs_directory ? " in a BBS directory" : " in an empty directory"));
            auto result = run_kavusers(dir.path(), tail);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            if (usage.empty())
                usage = result.out;
            EXPECT_EQ(result.out, usage);
            check_untouched();
        }
        auto version = run_kavusers(dir.path(), { "--version" });
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "kavusers " + project_version() + "\n");
        EXPECT_EQ(version.err, "");
        check_untouched();
    }
    EXPECT_TRUE(usage.starts_with("Usage: kavusers READ | UPDATE\n")) << usage;
    EXPECT_TRUE(usage.ends_with("See " + manual + ".\n")) << usage;
    std::vector<std::string> told { "READ ", "UPDATE ", "--help", "-h", "--version", "KAVUSERS.TMP" };
    if (windows)
        told.push_back("/?");
    for (auto const& word : told)
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    // The backup holds no old levels: what the change pass left, before the purge.
    auto flowing = std::regex_replace(usage, std::regex("\\s+"), " ");
    EXPECT_NE(flowing.find("USERS.BAC keeps the user file as the changes left it (new levels, purged users at level 0)"),
        std::string::npos)
        << usage;
    std::istringstream lines(usage);
    // getline drops the newline, so a line may hold 79 bytes and one of 80 fails.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;

    // Anything more or other is a command word, refused with a hint at the manual.
    std::vector<std::vector<std::string>> words { { "--help", "x" }, { "--HELP" }, { "-h " }, { "--version", "READ" },
        { "help" } };
    if (!windows)
        words.push_back({ "/?" });
    for (auto const& tail : words) {
        SCOPED_TRACE(tail[0] + (tail.size() > 1 ? " " + tail[1] : ""));
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", two_users());
        auto result = run_kavusers(dir.path(), tail);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, refusal_screen);
        // The message quotes the arguments joined by one blank: "--help" and "x" give "--help x".
        // Only two are joined here, so a case with three words would need this changed.
        std::string typed = tail[0] + (tail.size() > 1 ? " " + tail[1] : "");
        EXPECT_EQ(result.err,
            "kavusers: \"" + typed + "\" is not a command word (READ or UPDATE; see " + manual + ")\n");
    }
}

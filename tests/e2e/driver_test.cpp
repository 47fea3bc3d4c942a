// The real binary in a fresh directory, for every path of the driver.
#include "support/labels.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

// Runs the program once per case in a new temporary directory, seeded with whichever of the marker
// KAVUSERS.TMP and the file USERS.BBS the case needs. Each test then compares the screen text or
// exit status, and the files left behind. Together the cases pin the order of the checks: marker
// first (status 1), then the user file (status 2), then the command word (status 1).
const Labels labels(__FILE__, __LINE__, { windows_program });

const std::string refusal_screen = title_block_text() + "\nPlease run this program from the STARTKAV.BAT file ONLY\n";
const std::string not_found_screen = title_block_text() + "\nThe CORVANE USERS.BBS File was not found!\n";

// Callers build this again to compare with the file after a run, so it must give the same bytes on
// every call.
std::string two_users()
{
    return user_file({ User("FIRST USER").password("pw").security(20).time("60").fill_unused(),
        User("SECOND USER").security(300).deleted().fill_unused() });
}

}

TEST(Driver, WithoutMarkerRefusesAndNeverTouchesTheUserFile)
{
    // Without the marker the status is 1 even when USERS.BBS is missing too, so the marker has to
    // be looked for before the user file.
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
        EXPECT_EQ(dir.names(), with_user_file ? std::vector<std::string> { "USERS.BBS" } : std::vector<std::string> {});
        if (with_user_file) {
            EXPECT_EQ(dir.read("USERS.BBS"), two_users());
        }
    }
}

TEST(Driver, MissingUserFileIsReportedWhateverTheWordAndNothingIsCreated)
{
    // An unknown or empty word still ends with status 2 here, not the refusal's 1, because the
    // missing file is reported before the word is judged.
    for (auto word : { "READ", "UPDATE", "nonsense", "" }) {
        SCOPED_TRACE(word);
        TempDir dir;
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
    // The first case passes no argument at all, the second passes one empty argument. Blanks count
    // only in front: "READ " is refused here, while "  read" is accepted by the next test, and a
    // leading tab is not taken for a blank.
    struct Case {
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
        // Brackets keep the arguments apart in a failure message: one empty argument shows as [],
        // none as nothing.
        std::string trace;
        for (auto const& a : c.args)
            trace += "[" + a + "]";
        SCOPED_TRACE(trace);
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
        // An empty user file is still a valid one: READ ends with status 0 and writes
        // KAVUSERS.DAT.
        dir.write("USERS.BBS", "");
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.find("Please run"), std::string::npos);
        EXPECT_TRUE(dir.exists("KAVUSERS.DAT"));
    }
}

TEST(Driver, UpdateInLowerCaseWithoutExchangeFileIsRefused)
{
    // The word is valid in either case, but with no KAVUSERS.DAT to read back the run ends like an
    // unknown word, with USERS.BBS unchanged.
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
    // The name exists but is no regular file, so a bare test for existence would not give this
    // result.
    std::filesystem::create_directory(dir.file("USERS.BBS"));
    auto result = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(result.out, not_found_screen);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(dir.exists("KAVUSERS.DAT"));
}

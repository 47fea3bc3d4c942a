// The README's worked examples, run as they stand: the start-up script and
// the recipe that gets a purged user back.
#ifdef USERSBBS_BINARY
#include "support/dosbox.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace test_support;

namespace {

// Reads in binary so that CR LF line ends come through unchanged. A path that cannot be opened
// gives an empty string and no error, so callers check for text they know must be there.
std::string source_file(const std::string& path)
{
    std::ifstream in(std::string(KAVUSERS_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's text as a README code block shows it: each line indented by four
// spaces, empty lines left empty, line ends as LF.
std::string as_code_block(std::string text)
{
    // Turns "a\r\n\r\nb\n" into "    a\n\n    b\n". The CR goes before the test for an empty line,
    // or the blank line of a DOS file would come out as four spaces. Text after the last LF is
    // left out, so a source file has to end its last line.
    std::string out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        auto line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line.empty() ? "\n" : "    " + line + "\n";
    }
    return out;
}

// The shell lines of the first code block after `marker` (a heading, or
// words of the paragraph before the block).
std::string code_block_after(const std::string& text, const std::string& marker)
{
    // A marker that is not in the text gives an empty block, which the callers' checks for a known
    // command then report.
    auto at = text.find(marker);
    if (at == std::string::npos)
        return "";
    // From here `at` stays on the LF before the line being looked at: `at + 1` is the indent and
    // `at + 5` the command. The block ends at the first line without the four spaces, an empty one
    // included. When the text ends without an LF, `end` is npos, the rest is taken and the loop
    // stops.
    at = text.find("\n    ", at);
    std::string block;
    while (at != std::string::npos && text.compare(at + 1, 4, "    ") == 0) {
        auto end = text.find('\n', at + 1);
        block += text.substr(at + 5, end - at - 5) + "\n";
        at = end;
    }
    return block;
}

std::string directory_of(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// Both programs of this build found by name, as an installed system finds them.
std::string search_path()
{
    const char* path = std::getenv("PATH");
    // The build's directories come before the caller's PATH, so a `kavusers` installed on the
    // machine is not run in place of the one under test.
    return "PATH=" + directory_of(KAVUSERS_BINARY) + ":" + directory_of(USERSBBS_BINARY) + ":"
        + (path ? path : "/usr/bin:/bin");
}

// Runs `script` as one `sh -c` argument, so a block of several lines works as it stands. The
// status is that of the last command run: a failure in an earlier line shows up in it only if the
// script itself stops there. Each entry of `environment` has the form NAME=value.
RunResult run_shell(const std::string& dir, const std::string& script, std::vector<std::string> environment = {})
{
    RunOptions options;
    options.environment = std::move(environment);
    options.environment.push_back(search_path());
    return run_program("/bin/sh", dir, { "-c", script }, options);
}

}

TEST(Readme, ShowsTheExampleStartUpScriptsAsTheyStand)
{
    auto readme = source_file("README.md");
    for (auto path : { "docs/examples/startkav.sh", "docs/examples/STARTKAV.BAT", "docs/examples/dos/STARTKAV.BAT",
             "docs/examples/windows/STARTKAV.BAT" }) {
        SCOPED_TRACE(path);
        auto text = source_file(path);
        // Needed before the search: an unreadable script would give an empty block, and an empty
        // string is found in every README.
        ASSERT_FALSE(text.empty());
        EXPECT_NE(readme.find(as_code_block(text)), std::string::npos);
    }
    for (auto path :
        { "docs/examples/STARTKAV.BAT", "docs/examples/dos/STARTKAV.BAT", "docs/examples/windows/STARTKAV.BAT" }) {
        // CRs are checked here because the README comparison cannot see them: as_code_block drops
        // them. A checkout that turned the line ends into LF would leave no CR, and the counts
        // would differ.
        auto batch = source_file(path);
        EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), std::count(batch.begin(), batch.end(), '\r'))
            << path << ": a DOS batch file ends its lines with CR LF";
    }
}

// Each case runs the script in a fresh sample directory with a small shell script as the tracking
// program, then compares status, error text, marker and user file. The cases stop it at different
// points: at the marker, at the export, after the tracking program, or not at all.
TEST(Readme, TheStartUpScriptExportsTracksUpdatesAndStopsAtTheFirstFailure)
{
    auto script = std::string(KAVUSERS_SOURCE_DIR) + "/docs/examples/startkav.sh";
    struct Case {
        const char* what;
        bool user_file;
        int tracker_status;
        int status;
        std::string error;
        bool updated;
        // Being last and with a default, it can be left out by the cases that start without a
        // marker.
        bool marker_there = false; // another run's: the script leaves it and does nothing
    } const cases[] = {
        { "all goes well", true, 0, 0, "", true },
        { "the tracking program fails", true, 3, 3, "startkav: the tracking program ended with status 3; no update\n", false },
        { "no user file", false, 0, 2,
            "kavusers: USERS.BBS not found in {dir}\nstartkav: kavusers READ ended with status 2; nothing was changed\n",
            false },
        { "a marker already there", true, 0, 1,
            "startkav: {dir}/KAVUSERS.TMP is there already: another run is working, or one was cut short (remove it if "
            "none is); nothing was done\n",
            false, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
        // The change list is put in place even when the tracker then fails. With status 3 an
        // update would therefore have work to do, and an unchanged user file shows that the script
        // really stopped.
        dir.write("tracker.sh", "cp CHANGES.DAT KAVUSERS.DAT; exit " + std::to_string(c.tracker_status) + "\n");
        // The script takes a marker it finds as another run's and does nothing, so the sample's
        // own has to go before every case.
        std::filesystem::remove(dir.file("KAVUSERS.TMP"));
        if (c.marker_there)
            dir.write("KAVUSERS.TMP", "another script's");
        if (!c.user_file)
            std::filesystem::remove(dir.file("USERS.BBS"));
        auto before = c.user_file ? dir.read("USERS.BBS") : "";

        // With `exec` the script takes the shell's place, and its exit status is the one compared.
        // TRACKER holds a command with an argument and a relative path, so the script has to split
        // it into words and run it in the BBS directory.
        auto result = run_shell(dir.path(), "exec " + script, { "BBS=" + dir.path(), "TRACKER=sh tracker.sh" });
        EXPECT_EQ(result.status, c.status) << result.err;
        auto error = c.error;
        // One replacement is enough, as no message names the directory twice; 5 is the length of
        // "{dir}".
        if (auto at = error.find("{dir}"); at != std::string::npos)
            error.replace(at, 5, dir.path());
        EXPECT_EQ(result.err, error);
        if (c.marker_there)
            EXPECT_EQ(dir.read("KAVUSERS.TMP"), "another script's");
        else
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP")) << "the marker it made is removed however the script ends";
        if (c.updated) {
            EXPECT_TRUE(dir.exists("USERS.BAC"));
            // The sample has 12 users. The update purges two: Hannah Takahashi, whom the list sets
            // to 0, and Kate Jablonski, who was at 0 already.
            EXPECT_EQ(names_in(dir.read("USERS.BBS")).size(), 10u);
            EXPECT_FALSE(names_in(dir.read("USERS.BBS")).contains("Hannah Takahashi"));
        } else if (c.user_file) {
            EXPECT_EQ(dir.read("USERS.BBS"), before);
            EXPECT_FALSE(dir.exists("USERS.BAC"));
        }
    }
}

// The lines of the manual page, as man shows them, from the one that starts
// with `first` to the one that ends with `last`, their indent removed.
std::string man_page_lines(const std::string& page, const std::string& first, const std::string& last)
{
    // The environment is fixed because the lines are matched as text: another locale, width or
    // pager could change characters or line breaks. `-l` formats the page from the source tree,
    // not an installed one.
    auto shown = run_program("/usr/bin/env", ".",
        { "LC_ALL=C.UTF-8", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "man", "-l",
            std::string(KAVUSERS_SOURCE_DIR) + "/man/" + page });
    std::string lines;
    // Set at the first matching line and never cleared, so blank lines inside the recipe are kept.
    // If `first` is not found the result is empty; if `last` is not found it runs to the end of
    // the page, which the callers' checks on the text then catch.
    bool in = false;
    std::istringstream text(shown.out);
    for (std::string line; std::getline(text, line);) {
        auto from = line.find_first_not_of(' ');
        auto code = from == std::string::npos ? "" : line.substr(from);
        in = in || code.starts_with(first);
        if (!in)
            continue;
        lines += code + "\n";
        if (code.ends_with(last))
            break;
    }
    return lines;
}

// Runs each text's recipe after a real update has purged two users, and expects one of them back
// as the new last record of the list, at level 20, with all other bytes of the file as they were.
TEST(Docs, TheRecipesGetAPurgedUserBackBeforeTheEndOfTheList)
{
    struct Recipe {
        const char* where;
        std::string lines;
    } const recipes[] = {
        { "README.md", code_block_after(source_file("README.md"), "### The backup and getting a purged user back") },
        { "kavusers.1", man_page_lines("kavusers.1", "cp -p USERS.BAC", "kavusers UPDATE && rm KAVUSERS.TMP") },
    };
    for (auto const& recipe : recipes) {
        SCOPED_TRACE(recipe.where);
        // These two checks show that the whole recipe was cut out of the text, from the record
        // copy to the final update, before its lines are run.
        ASSERT_NE(recipe.lines.find("dd if=USERS.OLD"), std::string::npos) << recipe.lines;
        ASSERT_TRUE(recipe.lines.ends_with("kavusers UPDATE && rm KAVUSERS.TMP\n")) << recipe.lines;
        bool lists = recipe.lines.find("usersbbs list") != std::string::npos;
        // The sample as it is, and with the end of the list marked by a
        // record and records the BBS keeps after it: the recipe's numbers
        // hold for both.
        for (bool tail : { false, true }) {
            SCOPED_TRACE(tail ? "records after the end of the list" : "the list ends with the file");
            TempDir dir;
            ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
            std::string kept_after_the_list;
            if (tail) {
                // The empty User() is the record that ends the list. The two users after it are
                // not in the list, so names_in does not count them and the recipe must carry them
                // along unchanged.
                kept_after_the_list = user_file({ User(), User("Kept After").security(7), User("Also After") });
                std::ofstream(dir.file("USERS.BBS"), std::ios::binary | std::ios::app) << kept_after_the_list;
            }
            std::filesystem::copy_file(dir.file("CHANGES.DAT"), dir.file("KAVUSERS.DAT"));
            ASSERT_EQ(run_kavusers(dir.path(), { "UPDATE" }).status, 0);
            // The directory is now as the start-up script leaves it, without a marker. The recipe
            // ends by removing one, so it has to make its own.
            std::filesystem::remove(dir.file("KAVUSERS.TMP"));
            auto before = dir.read("USERS.BBS");
            auto backup = dir.read("USERS.BAC");
            auto users = names_in(before);
            ASSERT_EQ(users.size(), 10u);
            ASSERT_FALSE(users.contains("Hannah Takahashi"));
            // Records are counted from 1, and the backup still holds the purged users in their old
            // places. Checking the name ties the recipe's record number to the user it is meant to
            // bring back.
            auto purged = record_at(backup, 9);
            auto name = purged.text(kavusers::TextField::name);
            ASSERT_EQ(std::string(name.begin(), name.end()), "Hannah Takahashi");

            auto result = run_shell(dir.path(), recipe.lines);
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            if (lists) {
                EXPECT_NE(result.out.find("\n 9  Hannah Takahashi"), std::string::npos) << "the listing shows n";
                // In the second listing, the user file's.
                auto row = result.out.find("\n11  ", result.out.find(" in the list\n"));
                if (tail) {
                    ASSERT_NE(row, std::string::npos);
                    // `row` is the LF before the line, so the line starts at `row + 1` and its
                    // length is the next LF less `row + 1`.
                    auto line = result.out.substr(row + 1, result.out.find('\n', row + 1) - row - 1);
                    EXPECT_TRUE(line.ends_with("(end of the list)")) << "the listing shows e: " << line;
                } else {
                    EXPECT_EQ(row, std::string::npos) << "10 records: e is one past the last";
                }
            }

            auto after = dir.read("USERS.BBS");
            users.insert("Hannah Takahashi");
            EXPECT_EQ(names_in(after), users) << "she is back, and no other user is lost";
            // Exactly one record more: a recipe that overwrote the end record, or copied too many,
            // would fail here.
            ASSERT_EQ(after.size(), before.size() + kavusers::record_size);
            EXPECT_EQ(after.substr(0, 10 * kavusers::record_size), before.substr(0, 10 * kavusers::record_size));
            auto back = record_at(after, 11);
            EXPECT_TRUE(back.is_deleted()) << "a change never clears the delete marks";
            // Comparing whole records, with the level as the one difference allowed, also catches
            // a copy taken from the wrong offset or a field the update should have left alone.
            auto expected = purged;
            expected.set_security(20);
            EXPECT_EQ(back.bytes, expected.bytes);
            // With no tail, 11 records are the whole file, and substr at exactly the size gives an
            // empty string, equal to the empty `kept_after_the_list`.
            EXPECT_EQ(after.substr(11 * kavusers::record_size), kept_after_the_list) << "what follows the list is kept";
            EXPECT_EQ(dir.read("USERS.OLD"), backup) << "the purged users stay at hand";
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
            EXPECT_FALSE(dir.exists("USERS.NEW"));
        }
    }
}

// The level of every user in a user file's list, by name.
std::map<std::string, int> levels_in(const std::string& file)
{
    std::map<std::string, int> levels;
    // Counts records from 1 and stops at the end record, or where less than a whole record is
    // left. Of two users with the same name the later one's level stays.
    for (std::size_t n = 1; n * kavusers::record_size <= file.size(); ++n) {
        auto record = record_at(file, n);
        if (record.end_of_list())
            break;
        auto name = record.text(kavusers::TextField::name);
        levels[std::string(name.begin(), name.end())] = record.security();
    }
    return levels;
}

// The backup's purged users stand at level 0: a copy of it alone brings them
// back only until the next update; the recipes bring them back for good.
TEST(Docs, TheRecipesBringEveryPurgedUserBackForGood)
{
    auto readme = source_file("README.md");
    struct Recipe {
        const char* where;
        std::string lines;
        bool levels_set_again; // else the copy from before the run is put back
    } const recipes[] = {
        { "README.md, levels set again", code_block_after(readme, "To bring every purged user back for good"), true },
        { "kavusers.1, levels set again",
            man_page_lines("kavusers.1", "cp -p USERS.OLD USERS.NEW", "kavusers UPDATE && rm KAVUSERS.TMP"), true },
        { "README.md, the copy from before the run",
            code_block_after(readme, "or keep a copy of `USERS.BBS` taken just before the run"), false },
        { "kavusers.1, the copy from before the run",
            "cp -p USERS.BBS USERS.PRE && kavusers UPDATE\n"
                + man_page_lines("kavusers.1", "cp -p USERS.PRE USERS.NEW", "mv USERS.NEW USERS.BBS"),
            false },
        { "a copy of the backup alone", "cp -p USERS.OLD USERS.NEW && mv USERS.NEW USERS.BBS\n", false },
    };
    for (auto const& recipe : recipes) {
        SCOPED_TRACE(recipe.where);
        ASSERT_NE(recipe.lines.find("mv USERS.NEW USERS.BBS"), std::string::npos) << recipe.lines;
        TempDir dir;
        ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
        auto before_the_run = dir.read("USERS.BBS");
        dir.write("KAVUSERS.TMP", ""); // the start-up script's marker, for the run
        std::filesystem::copy_file(dir.file("CHANGES.DAT"), dir.file("KAVUSERS.DAT"));
        // These recipes copy the file and then run the update themselves, using the marker made
        // above. An update before them would purge the users first, and the copy would be of the
        // wrong file.
        bool copy_first = recipe.lines.starts_with("cp -p USERS.BBS USERS.PRE");
        if (!copy_first) {
            ASSERT_EQ(run_kavusers(dir.path(), { "UPDATE" }).status, 0);
            std::filesystem::remove(dir.file("KAVUSERS.TMP"));
            // The recipes work from USERS.OLD because an update writes USERS.BAC anew, and the
            // purged users would be lost from it.
            std::filesystem::copy_file(dir.file("USERS.BAC"), dir.file("USERS.OLD"));
            auto backup = dir.read("USERS.OLD");
            ASSERT_EQ(levels_in(backup).at("Kate Jablonski"), 0);
            // Only the user the list set to 0 has the delete marks, as the texts say.
            EXPECT_TRUE(record_at(backup, 9).is_deleted()) << "Hannah Takahashi";
            EXPECT_FALSE(record_at(backup, 7).is_deleted()) << "Kate Jablonski";
        }

        auto result = run_shell(dir.path(), recipe.lines);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        if (copy_first) {
            EXPECT_TRUE(dir.exists("USERS.BAC")) << "the update ran";
            EXPECT_EQ(dir.read("USERS.BBS"), before_the_run) << "the file as it was, old levels and all";
        } else if (recipe.levels_set_again) {
            auto levels = levels_in(dir.read("USERS.BBS"));
            // The size is checked before the lookups: `levels[...]` on a missing name adds an
            // entry at 0 and would change the count.
            EXPECT_EQ(levels.size(), 12u);
            EXPECT_EQ(levels["Hannah Takahashi"], 20);
            EXPECT_EQ(levels["Kate Jablonski"], 10);
        }
        // The next run, with a list that names neither of them.
        dir.write("KAVUSERS.TMP", "");
        dir.write("KAVUSERS.DAT", "Victor_Dubois,50\r\n");
        ASSERT_EQ(run_kavusers(dir.path(), { "UPDATE" }).status, 0);
        // Undoing the run keeps the user it set to 0, not the one at 0 before it.
        auto users = names_in(dir.read("USERS.BBS"));
        EXPECT_EQ(users.contains("Hannah Takahashi"), recipe.levels_set_again || copy_first);
        EXPECT_EQ(users.contains("Kate Jablonski"), recipe.levels_set_again);
        // With the levels set again all 12 stay. The copy from before the run has Hannah at her
        // old level but Kate at 0, so 11 stay. The backup alone has both at 0, so 10 stay.
        EXPECT_EQ(users.size(), recipe.levels_set_again ? 12u : copy_first ? 11u : 10u);
    }
}

// A manual page is dated and versioned by the release it describes: the
// changelog's newest entry.
TEST(Docs, TheManualPagesCarryTheDateAndVersionOfTheNewestRelease)
{
    std::smatch entry;
    auto changelog = source_file("packaging/changelog");
    // The leftmost match is the newest entry, at the top. The lazy `[^]*?` crosses line ends and
    // stops at the first trailer line, so the date belongs to that entry. The groups are version,
    // day, month and year.
    ASSERT_TRUE(std::regex_search(changelog, entry,
        std::regex(R"(^kavusers \(([0-9.]+)\)[^]*?\n -- [^\n]*>  [A-Z][a-z]{2}, ([0-9]{1,2}) ([A-Z][a-z]{2}) ([0-9]{4}) )")))
        << changelog;
    std::string const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Each name is three letters long: "Mar" is found at 6, and 6 / 3 + 1 is 3.
    auto month = months.find(entry[3].str()) / 3 + 1;
    auto day = std::stoi(entry[2].str());
    // Day and month are numbers by now, so the zeros are put back: day 5 of month 3 gives
    // "-03-05".
    auto date = entry[4].str() + (month < 10 ? "-0" : "-") + std::to_string(month) + (day < 10 ? "-0" : "-")
        + std::to_string(day);
    for (auto page : { "kavusers.1", "usersbbs.1" }) {
        SCOPED_TRACE(page);
        auto text = source_file(std::string("man/") + page);
        // Compares the title line from its first quote on. The offset found in the whole text fits
        // the line because the line starts at 0.
        EXPECT_EQ(text.substr(0, text.find('\n')).substr(text.find('"')),
            "\"" + date + "\" \"kavusers " + entry[1].str() + "\" \"User Commands\"");
    }
}

TEST(Readme, TheDosBoxRunWithoutAWindowGivesTheStatusTheScreenAndTheFiles)
{
    REQUIRE_DOS("KAVUSERS.EXE");
    auto lines = code_block_after(source_file("README.md"), "To try the DOS build in DOSBox without a window");
    ASSERT_NE(lines.find("dosbox -conf"), std::string::npos) << lines;
    // The Linux program's export of the same sample is the reference: the DOS program must write
    // the same KAVUSERS.DAT, byte for byte.
    TempDir linux_run;
    ASSERT_EQ(run_program(USERSBBS_BINARY, linux_run.path(), { "sample", "." }).status, 0);
    ASSERT_EQ(run_kavusers(linux_run.path(), { "READ" }).status, 0);
    for (bool marker : { true, false }) {
        SCOPED_TRACE(marker ? "a BBS directory" : "no marker");
        TempDir dir;
        ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
        std::filesystem::copy_file(std::string(KAVUSERS_DOS_BUILD) + "/KAVUSERS.EXE", dir.file("KAVUSERS.EXE"));
        if (!marker)
            std::filesystem::remove(dir.file("KAVUSERS.TMP"));

        TempDir home; // for DOSBox's own settings
        auto result = run_shell(dir.path(), lines, { "HOME=" + home.path() });
        // The shell's status is 0 in both cases, even when the DOS program refuses to run. That
        // program's own status is the first line of the output, checked below.
        EXPECT_EQ(result.status, 0) << result.err;
        if (marker) {
            EXPECT_TRUE(result.out.starts_with("0\r\n")) << result.out;
            EXPECT_NE(result.out.find("Corvane User Tracking"), std::string::npos) << result.out;
            EXPECT_EQ(dir.read("KAVUSERS.DAT"), linux_run.read("KAVUSERS.DAT"));
        } else {
            EXPECT_TRUE(result.out.starts_with("1\r\n")) << result.out;
            EXPECT_NE(result.out.find("Please run this program from the STARTKAV.BAT file ONLY"), std::string::npos)
                << result.out;
            // Without the marker the program must stop before it exports anything.
            EXPECT_FALSE(dir.exists("KAVUSERS.DAT"));
        }
    }
}
#endif

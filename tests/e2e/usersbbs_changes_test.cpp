// usersbbs changes: the change list as kavusers UPDATE would take it.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <functional>
#include <regex>
#include <sstream>
#include <set>
#include <sys/stat.h>

using namespace test_support;

namespace {

// Runs the tool from inside the test's temporary directory, so bare names such as USERS.BBS in
// args mean the files the test wrote there.
RunResult usersbbs(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {})
{
    return run_program(USERSBBS_BINARY, dir.path(), args, options);
}

}

TEST(UsersbbsChanges, ShowsEachEntryWithTheRecordsItWouldChange)
{
    // One list that draws several kinds of warning and is still taken. The output is compared as a
    // whole, so column widths, wording and the order of the warnings are all pinned here.
    TempDir dir;
    dir.write("USERS.BBS",
        user_file({ User("FIRST USER").security(5), User("SECOND USER"), User("FIRST USER"), User("THIRD").security(9) }));
    // Lines end in CRLF or a bare LF, names are quoted or use underscores, and the last entry has
    // a name but no level. That last entry is dropped, so six lines make 5 entries. THIRD still
    // goes because entry 5 had already set it to 0.
    dir.write("KAVUSERS.DAT", "FIRST_USER,25\r\n\"SECOND USER\",0.4\nnobody,9kg\r\nSECOND_USER,100.5\r\nTHIRD,0\r\nTHIRD");
    // Taken before the run, so the last check can show that the command left the user file byte
    // for byte as it was.
    auto before = dir.read("USERS.BBS");
    auto result = usersbbs(dir, { "changes" });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Warnings come grouped by kind, not by entry number: ignored text (entry 3) stands before
    // rounding (entry 2). "Also in 1 more entry" is entry 4, whose 100.5 is read as 100, not 101.
    // SECOND USER is not purged although entry 2 sets it to 0, since entry 4 later gives it 100.
    EXPECT_EQ(result.out,
        "Change list KAVUSERS.DAT: 5 entries for USERS.BBS\n"
        "  #  Name                                   Level    Records\n"
        "  1  FIRST USER                             25       records 1, 3\n"
        "  2  SECOND USER                            0 (read as 0.4)  record 2 (entry 4 stands)\n"
        "  3  nobody                                 9 (from \"9kg\")  no record: matches no user\n"
        "  4  SECOND USER                            100 (read as 100.5)  record 2\n"
        "  5  THIRD                                  0        record 4 (removes)\n"
        "kavusers UPDATE would warn: entry 3's level \"9kg\" was read as 9; text after a number is ignored\n"
        "kavusers UPDATE would warn: entry 2's level \"0.4\" was read as 0; a level is rounded to a whole number (also "
        "in 1 more entry)\n"
        "kavusers UPDATE would warn: the last entry \"THIRD\" has no level and was left out\n"
        "kavusers UPDATE would warn: entry 4 gives \"SECOND USER\" again; the later level stands\n"
        "kavusers UPDATE would warn: entry 3 gives \"nobody\", which matched no user\n"
        "Names must match exactly, case included; an underscore always reads as a blank.\n"
        "Users the purge would remove:\n"
        "  Record  Name                                   Why\n"
        "       4  THIRD                                  set to 0 by entry 5\n"
        "The purge would remove 1 user (the \"Deleted\" count of the rebuild).\n"
        "kavusers UPDATE would apply the list.\n");
    EXPECT_EQ(dir.read("USERS.BBS"), before);
}

// What the tool says the purge removes is what the next update removes: the
// users the list sets to 0 and those at level 0 already, and nobody else.
TEST(UsersbbsChanges, RemovesTheSameUsersAsTheUpdateThatFollows)
{
    // Each prepare fills an empty directory with a user file, a list named KAVUSERS.DAT and the
    // marker KAVUSERS.TMP for the real update. It returns void because the gtest ASSERT macros can
    // only be used in a function that does.
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        // How many warning lines about the list kavusers must print; the cases that leave it out
        // expect none.
        std::size_t warnings = 0;
    } const cases[] = {
        { "the sample",
            [](const TempDir& dir) {
                // The sample calls its list CHANGES.DAT and makes no marker, so the steps after it
                // add the marker and copy the list to the name UPDATE reads.
                ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
                dir.write("KAVUSERS.TMP", "");
                std::filesystem::copy_file(dir.file("CHANGES.DAT"), dir.file("KAVUSERS.DAT"));
            } },
        { "level-0 users the list does not name, the last ones among them",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                // The list lifts Raised from 0 to 10, so it stays, and drops Lowered from 30 to 0.
                // With the three Zero users that makes four removals, three of them for users the
                // list never names.
                dir.write("USERS.BBS",
                    user_file({ User("Zero One"), User("Raised").security(0), User("Kept").security(20),
                        User("Lowered").security(30), User("Zero Two").deleted(), User("Zero Three") }));
                dir.write("KAVUSERS.DAT", "Raised,10\r\nLowered,0\r\n");
            } },
        { "a list that draws every warning on the list",
            [](const TempDir& dir) {
                dir.write("KAVUSERS.TMP", "");
                dir.write("USERS.BBS", user_file({ User("Kept").security(20), User("Gone").security(30) }));
                // Each of the five warnings has its cause here: 0x5 is read as 0 with text after
                // it, 2.5 is rounded, Gone comes twice, and kept and Nobody match no user and
                // share one warning. The comma in 1,000 ends the level, which leaves 000 as a last
                // name without a level.
                dir.write("KAVUSERS.DAT", "Gone,0x5\r\nkept,5\r\nKept,2.5\r\nGone,0\r\nNobody,1,000");
            },
            5 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        // The check has to run before the update, which rewrites the very file that the check
        // reads.
        auto check = usersbbs(dir, { "changes" });
        ASSERT_EQ(check.status, 0) << check.err;
        std::set<std::string> said_removed;
        // The name is matched lazily, so the blanks that pad its column fall to the " +" after it,
        // while a blank inside a name such as "Zero One" stays. Rows of the entry table don't end
        // in either reason and so don't match.
        std::regex removal_line(R"(^ +[0-9]+  (.*?) +(already at level 0|set to 0 by entry [0-9]+)$)");
        std::smatch match;
        std::istringstream lines(check.out);
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, match, removal_line))
                said_removed.insert(match[1]);
        // The "s" is optional because the tool writes "1 user" but "4 users".
        std::regex count_line(R"(The purge would remove ([0-9]+) users?)");
        ASSERT_TRUE(std::regex_search(check.out, match, count_line)) << check.out;
        auto said_count = match[1].str();
        // A set holds each name once, so this equality holds only while the removed users of a
        // case have different names.
        EXPECT_EQ(std::to_string(said_removed.size()), said_count);

        // Names are read before and after the real update; what is missing afterwards is what it
        // removed.
        auto before = names_in(dir.read("USERS.BBS"));
        auto update = run_kavusers(dir.path(), { "UPDATE" });
        ASSERT_EQ(update.status, 0) << update.out;
        // The same warnings, in the same order.
        auto reasons = [](const std::string& text, const std::string& prefix) {
            // Returns what follows the prefix on each line that starts with it, in order of
            // appearance. The two programs put different words before the same reason, and cutting
            // them off makes the lists comparable.
            std::vector<std::string> found;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with(prefix))
                    found.push_back(line.substr(prefix.size()));
            return found;
        };
        auto warned = reasons(update.err, "kavusers: KAVUSERS.DAT: ");
        // Without this count, two empty lists would agree below and a case meant to draw warnings
        // could pass with none.
        EXPECT_EQ(warned.size(), c.warnings) << update.err;
        EXPECT_EQ(reasons(check.out, "kavusers UPDATE would warn: "), warned);
        // The shorter prefix also catches lines that are not about the list. Equal counts mean
        // kavusers printed no other message of its own.
        EXPECT_EQ(reasons(update.err, "kavusers: ").size(), reasons(update.err, "kavusers: KAVUSERS.DAT: ").size());
        auto after = names_in(dir.read("USERS.BBS"));
        std::set<std::string> removed;
        // set_difference needs both ranges in sorted order, so names_in has to give the names
        // sorted.
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(removed, removed.end()));
        EXPECT_EQ(said_removed, removed);
        // The count is right-aligned in seven columns: for "4" six blanks are put before it, after
        // the one that follows "Deleted".
        EXPECT_NE(update.out.find("Deleted " + std::string(7 - said_count.size(), ' ') + said_count + "\n"), std::string::npos)
            << update.out;
    }
}

// The entries up to the refusal, marked as for a list that is taken, then
// where and why the list goes wrong.
TEST(UsersbbsChanges, SaysWhereAndWhyAListWouldBeRefused)
{
    // The headings appear only when at least one entry was read, so the case with 0 entries leaves
    // them out.
    const std::string header = "  #  Name                                   Level    Records\n";
    struct Case {
        const char* list;
        // The expected output up to the closing verdict, which is the same for each case and is
        // added in the comparison.
        std::string out;
    } const cases[] = {
        { "A,1\r\nB,\r\n",
            "Change list LIST.DAT: 1 entry read for USERS.BBS before the refusal\n" + header
                + "  1  A                                      1        record 1\n"
                  "Change list LIST.DAT: entry 2 (line 2: \"B\") has no valid security level: \"\"\n" },
        { "A,1\r\nNOBODY,2\r\n\r\nA,3\r\n",
            "Change list LIST.DAT: 2 entries read for USERS.BBS before the refusal\n" + header
                + "  1  A                                      1        record 1\n"
                  "  2  NOBODY                                 2        no record: matches no user\n"
                  "Change list LIST.DAT: entry 3 (line 3: \"\") has no valid security level: \"A\"; a blank line or a "
                  "stray comma shifts every later pair\n" },
        { ",A,1\r\n",
            "Change list LIST.DAT: 0 entries read for USERS.BBS before the refusal\n"
            "Change list LIST.DAT: entry 1 (line 1: \"\") has no valid security level: \"A\"; a blank line or a stray "
            "comma shifts every later pair\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        TempDir dir;
        dir.write("USERS.BBS", user_file({ User("A") }));
        dir.write("LIST.DAT", c.list);
        auto result = usersbbs(dir, { "changes", "LIST.DAT" });
        // A refused list is a result of the check and not a failure to run it: the report goes to
        // standard output, standard error stays empty, and only the status tells a script.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.out + "kavusers UPDATE would refuse the whole list and change nothing.\n");
        // kavusers gives the same reason.
        dir.write("KAVUSERS.TMP", "");
        // The same bytes under the name that UPDATE reads, so both programs judge one list.
        dir.write("KAVUSERS.DAT", c.list);
        auto update = run_kavusers(dir.path(), { "UPDATE" });
        EXPECT_EQ(update.status, 1);
        // The heading begins with the same 22 characters, hence the search from the end for the
        // line with the reason. The newline is kept, so the comparison covers all that kavusers
        // writes to standard error.
        auto reason = c.out.substr(c.out.rfind("Change list LIST.DAT: ") + 22);
        EXPECT_EQ(update.err, "kavusers: KAVUSERS.DAT: " + reason);
    }
}

TEST(UsersbbsChanges, MissingFilesGiveAOneLineError)
{
    TempDir dir;
    dir.write("KAVUSERS.DAT", "A,1\r\n");
    // In turn: a list that is not there, a list that is there without its USERS.BBS, and one
    // argument too many.
    for (auto args : { std::vector<std::string> { "changes", "NOPE.DAT" }, std::vector<std::string> { "changes" },
             std::vector<std::string> { "changes", "KAVUSERS.DAT", "USERS.BBS", "extra" } }) {
        auto result = usersbbs(dir, args);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("usersbbs: ")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// A FIFO would block the read until someone writes to it; a device may never end.
TEST(UsersbbsFiles, NamesThatAreNoRegularFileAreRefusedAtOnce)
{
    TempDir dir;
    dir.write("USERS.BBS", user_file({ User("A").security(5) }));
    dir.write("KAVUSERS.DAT", "A,1\r\n");
    ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("DIR"));
    // A relative link target is resolved from the link's own directory, so TO_FIFO finds the FIFO
    // beside it whatever directory the tool runs in.
    std::filesystem::create_symlink("FIFO", dir.file("TO_FIFO"));
    std::filesystem::create_symlink("/dev/zero", dir.file("TO_DEVICE"));
    struct Case {
        std::vector<std::string> args;
        std::string error;
        // Status 2 is for a name turned down before any open; the links, refused by the open
        // itself, give 1.
        int status = 2;
    } const cases[] = {
        { { "list", "FIFO" }, "usersbbs: FIFO is a FIFO, not a regular file\n" },
        { { "changes", "FIFO" }, "usersbbs: FIFO is a FIFO, not a regular file\n" },
        { { "changes", "KAVUSERS.DAT", "FIFO" }, "usersbbs: FIFO is a FIFO, not a regular file\n" },
        { { "list", "DIR" }, "usersbbs: DIR is a directory, not a regular file\n" },
        { { "changes", "KAVUSERS.DAT", "DIR" }, "usersbbs: DIR is a directory, not a regular file\n" },
        { { "list", "/dev/null" }, "usersbbs: /dev/null is a device, not a regular file\n" },
        // A link is left to the open, which judges it as kavusers does: one to
        // a FIFO or a device is refused at once too, as a file it cannot use.
        { { "list", "TO_FIFO" }, "usersbbs: not a regular file (open TO_FIFO)\n", 1 },
        { { "changes", "TO_FIFO" }, "usersbbs: not a regular file (open TO_FIFO)\n", 1 },
        { { "changes", "KAVUSERS.DAT", "TO_DEVICE" }, "usersbbs: not a regular file (open TO_DEVICE)\n", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        RunOptions limited;
        // Ends a run that blocks or never stops reading, so that a failure here cannot hang the
        // whole test program.
        limited.time_limit_seconds = 10;
        auto started = std::chrono::steady_clock::now();
        auto result = usersbbs(dir, c.args, limited);
        EXPECT_EQ(result.signal, 0) << "still waiting after 10 s";
        // Far below the limit of 10 seconds, so a run that only ends because it was stopped fails
        // here as well. The steady clock is not moved by changes to the system time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
}

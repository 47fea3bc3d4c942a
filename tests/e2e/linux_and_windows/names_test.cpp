// Directories whose DOS names are in lower or mixed case, as emulators leave
// them: both command words through the real binary, against the same run in
// an upper-case directory.
#include "support/update_faults.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace test_support;

namespace {

// The files of a directory by their names as DOS sees them (upper case).
std::map<std::string, std::string> by_dos_name(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    for (auto const& name : dir.names()) {
        auto upper = name;
        // The unsigned char parameter matters: toupper is undefined for the negative values a
        // plain char may have.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        // Two names that differ only in case would share one key and the later would replace the
        // earlier, so this suits only directories without such pairs.
        files[upper] = dir.read(name);
    }
    return files;
}

// One starting directory and the exact listing expected after each word. The lists may be in any
// order, as the test sorts them. An empty after_update belongs to a layout without an exchange
// file, for which UPDATE is skipped.
struct Layout {
    const char* what;
    // The name on disk of each DOS name present at the start.
    std::map<std::string, std::string> names;
    // The names on disk after each command word.
    std::vector<std::string> after_read, after_update;
};

}

TEST(NamesInAnyCase, BothCommandWordsWorkAsInAnUpperCaseDirectory)
{
    SilentTones silent;
    auto anne = User("ANNE").password("pw").security(20).fill_unused();
    auto bob = User("BOB").security(30).fill_unused();
    auto carl = User("CARL").security(0).fill_unused();
    // BOB is changed to 0 and CARL is there already, so UPDATE has users to purge as well as a
    // level to change. The last three entries are leftovers of earlier runs with recognizable
    // content. READ leaves them in place; UPDATE replaces the backup and removes the other two.
    std::map<std::string, std::string> contents {
        { "KAVUSERS.TMP", "" },
        { "USERS.BBS", user_file({ anne, bob, carl }) },
        { "KAVUSERS.DAT", "BOB,0\r\nANNE,5\r\n" },
        { "USERS.BAC", "OLD BACKUP" },
        { "USERS.TMP", user_file({ User("GHOST").security(9) }) },
        { "USERS.BA~", "HALF A BACKUP" },
    };
    Layout const layouts[] = {
        { "all lower case, as an emulator leaves them",
            { { "KAVUSERS.TMP", "kavusers.tmp" }, { "USERS.BBS", "users.bbs" }, { "KAVUSERS.DAT", "kavusers.dat" } },
            { "kavusers.dat", "kavusers.tmp", "users.bbs" },
            { "kavusers.dat", "kavusers.tmp", "users.bac", "users.bbs" } },
        { "lower case with leftovers of earlier runs",
            { { "KAVUSERS.TMP", "kavusers.tmp" }, { "USERS.BBS", "users.bbs" }, { "KAVUSERS.DAT", "kavusers.dat" },
                { "USERS.BAC", "users.bac" }, { "USERS.TMP", "users.tmp" }, { "USERS.BA~", "users.ba~" } },
            { "kavusers.dat", "kavusers.tmp", "users.ba~", "users.bac", "users.bbs", "users.tmp" },
            { "kavusers.dat", "kavusers.tmp", "users.bac", "users.bbs" } },
        { "mixed case: new files in upper case, existing ones keep their names",
            { { "KAVUSERS.TMP", "KavUsers.Tmp" }, { "USERS.BBS", "Users.Bbs" }, { "KAVUSERS.DAT", "kavusers.DAT" },
                { "USERS.BAC", "Users.Bac" }, { "USERS.TMP", "USERS.tmp" }, { "USERS.BA~", "users.BA~" } },
            { "KavUsers.Tmp", "USERS.tmp", "Users.Bac", "Users.Bbs", "kavusers.DAT", "users.BA~" },
            { "KavUsers.Tmp", "Users.Bac", "Users.Bbs", "kavusers.DAT" } },
        { "mixed case without an exchange file or backup",
            { { "KAVUSERS.TMP", "kavusers.tmp" }, { "USERS.BBS", "Users.BBS" } },
            { "KAVUSERS.DAT", "Users.BBS", "kavusers.tmp" },
            {} },
    };
    for (auto word : { "READ", "UPDATE" }) {
        for (auto const& layout : layouts) {
            // Without an exchange file UPDATE is refused, so there is no result to compare. The
            // word is a plain character pointer, and the conversion to std::string makes this
            // compare text and not addresses.
            if (layout.names.count("KAVUSERS.DAT") == 0 && std::string(word) == "UPDATE")
                continue;
            SCOPED_TRACE(std::string(word) + " in " + layout.what);
            // Both directories are new for each word and layout, so an UPDATE never starts from
            // what a READ left.
            TempDir upper, dir;
            for (auto const& [dos_name, name] : layout.names) {
                // at() throws for a DOS name that has no content above, so a typing error in a
                // layout cannot pass as an empty file.
                upper.write(dos_name, contents.at(dos_name));
                dir.write(name, contents.at(dos_name));
            }
            auto expected = run_kavusers(upper.path(), { word });
            // If the reference run fails there is nothing to measure the other one against, so the
            // test ends here.
            ASSERT_EQ(expected.status, 0) << expected.out;
            auto result = run_kavusers(dir.path(), { word });
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, expected.out);
            EXPECT_EQ(result.err, "");
            // This is a copy, because the layouts are const and the list is sorted next to match
            // the order of names().
            auto names = std::string(word) == "READ" ? layout.after_read : layout.after_update;
            std::sort(names.begin(), names.end());
            EXPECT_EQ(dir.names(), names);
            // A plain truth check keeps the binary contents of the user files out of the failure
            // message.
            EXPECT_TRUE(by_dos_name(dir) == by_dos_name(upper)) << "the files differ from those of the upper-case run";
        }
    }
}

TEST(NamesInAnyCase, TheExactNameWinsAndTwoInOtherCasesAreNeverGuessed)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
    SilentTones silent;
    auto users = user_file({ User("ANNE").security(20), User("BOB").security(0) });
    auto other = user_file({ User("OTHER").security(1) });
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(word);
        {
            // First half: the exact upper-case name exists beside a lower-case one. It alone is
            // read or updated, and the other file keeps its bytes.
            TempDir dir;
            dir.write("KAVUSERS.TMP", "");
            dir.write("KAVUSERS.DAT", "");
            dir.write("USERS.BBS", users);
            dir.write("users.bbs", other);
            auto result = run_kavusers(dir.path(), { word });
            EXPECT_EQ(result.status, 0);
            // The change list is empty, so ANNE stays at 20, but UPDATE still purges BOB, whose
            // level is 0 from the start.
            EXPECT_EQ(dir.read("USERS.BBS"), std::string(word) == "READ" ? users : user_file({ User("ANNE").security(20) }));
            EXPECT_EQ(dir.read("users.bbs"), other);
        }
        {
            // Second half: neither name is the exact one, so the run picks none and ends as if
            // there were no user file.
            TempDir dir;
            dir.write("KAVUSERS.TMP", "");
            // This change would alter ANNE in either word's wake if a file were chosen, since
            // UPDATE would drop her; unchanged files show that none was.
            dir.write("KAVUSERS.DAT", "ANNE,0\r\n");
            dir.write("Users.Bbs", users);
            dir.write("users.bbs", other);
            auto result = run_kavusers(dir.path(), { word });
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.out, title_block_text() + "\nThe CORVANE USERS.BBS File was not found!\n");
            EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "Users.Bbs", "users.bbs" }));
            EXPECT_EQ(dir.read("Users.Bbs"), users);
            EXPECT_EQ(dir.read("users.bbs"), other);
            EXPECT_EQ(dir.read("KAVUSERS.DAT"), "ANNE,0\r\n");
        }
    }
}

#ifdef USERSBBS_BINARY
TEST(NamesInAnyCase, ASampleDirectoryRenamedToLowerCaseWorksWithBothWords)
{
    SilentTones silent;
    TempDir upper, dir;
    // The samples come from two separate runs with equal arguments, and the comparisons below rely
    // on both giving the same bytes.
    for (auto const* d : { &upper, &dir }) {
        auto made = run_program(USERSBBS_BINARY, d->path(), { "sample", ".", "500" });
        ASSERT_EQ(made.status, 0) << made.err;
        d->write("KAVUSERS.TMP", "");
    }
    // The renaming leaves no upper-case name in the directory, so the names of files made later
    // have only lower-case neighbours to follow.
    for (auto name : { "KAVUSERS.TMP", "USERS.BBS", "CHANGES.DAT" }) {
        auto lower = std::string(name);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::filesystem::rename(dir.file(name), dir.file(lower));
    }
    // The order matters, as both words work in the same two directories: READ fills the exchange
    // file, and the sample's change list must replace that export before UPDATE reads it.
    for (auto word : { "READ", "UPDATE" }) {
        SCOPED_TRACE(word);
        if (std::string(word) == "UPDATE") {
            upper.write("KAVUSERS.DAT", upper.read("CHANGES.DAT"));
            // READ has to have made the file under this lower-case name. Had it chosen upper case,
            // this write would add a second file and the letter check below would fail.
            dir.write("kavusers.dat", dir.read("changes.dat"));
        }
        auto expected = run_kavusers(upper.path(), { word });
        auto result = run_kavusers(dir.path(), { word });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_TRUE(by_dos_name(dir) == by_dos_name(upper));
        // The check covers the files the runs made as well as the renamed ones.
        for (auto const& name : dir.names())
            EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    }
}
#endif

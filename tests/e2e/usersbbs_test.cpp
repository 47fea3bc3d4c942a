// The companion tool through its real binary: sample directories that
// kavusers can work with, listings that show what kavusers sees, and a clear
// one-line error for every bad command line.
#ifdef USERSBBS_BINARY
#include "kavusers/changelist.hpp"
#include "platform/terminal.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <unordered_set>

using namespace test_support;
using kavusers::TextField;
using kavusers::UserRecord;

namespace {

// Takes the directory as a string, since some tests run the tool from a subdirectory of their
// TempDir.
RunResult usersbbs(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {})
{
    return run_program(USERSBBS_BINARY, dir, args, options);
}

// Gives one text field as a string, so that tests can measure it and pad it to the width of its
// column.
std::string text_of(const UserRecord& record, TextField field)
{
    auto text = record.text(field);
    return std::string(text.begin(), text.end());
}

// Splits a user file into records, numbered from 1 as record_at expects. A piece at the end counts
// as a record too: with 184 bytes a record, a file of 300 bytes gives two, because the second
// starts at 184, which is below 300.
std::vector<UserRecord> records_of(const std::string& file)
{
    std::vector<UserRecord> records;
    for (std::size_t n = 1; (n - 1) * kavusers::record_size < file.size(); ++n)
        records.push_back(record_at(file, n));
    return records;
}

// Hands a string to kavusers' own list reader as if it were a file, so the tests judge a change
// list by the code that kavusers uses and not by a second parser.
class StringSource final : public kavusers::ByteSource {
public:
    explicit StringSource(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        // Never more than is left: 5 bytes read through a buffer of 3 come as 3, then 2, then 0,
        // and the 0 marks the end.
        auto n = std::min(buffer.size(), m_bytes.size() - m_at);
        std::memcpy(buffer.data(), m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_bytes;
    // The next byte to hand out. It never passes the size of m_bytes, so the subtraction in read
    // cannot wrap around.
    std::size_t m_at = 0;
};

// Splits at each newline and leaves it out. Empty lines are kept, but text after the last newline
// is dropped: "a\nb" gives only "a". A last line that lacks its newline therefore shows up as a
// missing line in the tests.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The change list as kavusers reads it.
std::unique_ptr<kavusers::ChangeList> read_changes(const std::string& bytes)
{
    // failed() here is about reading the bytes, not about what they say. A list that kavusers
    // would refuse is told by its verdict, which the caller has to check.
    StringSource source(bytes);
    auto list = std::make_unique<kavusers::ChangeList>();
    EXPECT_FALSE(kavusers::read_change_list(source, *list).failed());
    return list;
}

// The sample's names are short, so each entry holds its whole name.
std::string name_of(const kavusers::ChangeEntry& entry)
{
    // An entry may hold less than the full name; comparing such a piece with the user file would
    // mean nothing.
    EXPECT_TRUE(entry.name_kept_whole());
    auto name = entry.kept_name();
    return std::string(name.begin(), name.end());
}

// In one piece: a large sample read byte by byte takes seconds.
std::string read_whole(const std::string& path)
{
    // The string gets its full size first so that one read can fill it. If the file is missing,
    // file_size throws and the test fails here.
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A sample directory's files hang together: unique names within their room,
// a change list kavusers accepts whole, naming existing users only.
void expect_consistent_sample(
    const TempDir& dir, const std::string& sub, std::size_t users, std::size_t changes, std::size_t removals)
{
    // sub is put straight before the file name, so it is either empty or ends in a slash, as
    // "bbs/" does.
    auto file = read_whole(dir.file(sub + "USERS.BBS"));
    // The loop below steps a whole record at a time and relies on this. A failed ASSERT leaves
    // only this function; the calling test goes on.
    ASSERT_EQ(file.size(), users * kavusers::record_size);
    // Checked record by record but reported once: a large sample has many.
    std::unordered_set<std::string_view> names;
    std::string bad_name;
    for (std::size_t at = 0; at < file.size(); at += kavusers::record_size) {
        // The first byte of a record is the length of the name and the text follows it. Without
        // the cast, a length byte above 127 could turn negative and then into a huge size. The
        // views point into file, which must stay unchanged while names is in use.
        std::string_view name(file.data() + at + 1, static_cast<unsigned char>(file[at]));
        // 37 is the room for a name. An underscore would be read as a blank in the change list,
        // and a comma or a quote would upset how its fields are split, so a name holding one could
        // not be relied on to match.
        bool fits = !name.empty() && name.size() <= 37 && name.find_first_of("_,\"") == std::string_view::npos;
        // Only a name that fits is put into the set, and insert reports false in second for one
        // that is already there.
        if ((!fits || !names.insert(name).second) && bad_name.empty())
            bad_name = name;
    }
    EXPECT_EQ(bad_name, "") << "a name that is empty, too long, holds _ , or \" or comes twice";

    auto bytes = dir.read(sub + "CHANGES.DAT");
    // Owns the list for the rest of the function; the reference below is only a shorter way to it.
    auto list_memory = read_changes(bytes);
    auto const& list = *list_memory;
    EXPECT_EQ(list.verdict, kavusers::ListVerdict::Complete);
    ASSERT_EQ(list.entries.size(), changes);
    std::set<std::string> changed;
    std::size_t zeros = 0;
    for (auto const& entry : list.entries) {
        // An entry written with underscores holds blanks once kavusers' reader is done with it, so
        // it can be looked up as the user file spells it.
        EXPECT_TRUE(names.contains(name_of(entry))) << name_of(entry);
        EXPECT_TRUE(changed.insert(name_of(entry)).second) << "twice: " << name_of(entry);
        // Adds 1 for each entry that sets level 0, the level that removes a user.
        zeros += entry.new_security == 0;
    }
    EXPECT_EQ(zeros, removals);
    std::size_t line_ends = 0;
    // The step in the loop header moves past the newline just found; without it, find would return
    // the same place forever.
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at) {
        // The test for at > 0 comes first, so a file that starts with a newline fails the check
        // instead of reading before its first byte.
        EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r');
        ++line_ends;
    }
    // One line for each entry, with no blank line between them. Together with the check below,
    // this means the last entry has its line end too.
    EXPECT_EQ(line_ends, changes);
    EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n"));
}

}

TEST(UsersbbsSample, IsDeterministicAndListsEveryUserWithItsFields)
{
    // Two directories get the same sample, one with the default size and one asking for 12 users,
    // which shows that 12 is the default and that the bytes don't depend on where or in which run
    // they were made.
    TempDir first, second;
    auto made = usersbbs(first.path(), { "sample", "bbs" });
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out,
        "bbs: USERS.BBS with 12 users, CHANGES.DAT with 4 changes; no marker KAVUSERS.TMP (the start-up script makes "
        "it; make it yourself to run kavusers by hand)\n");
    ASSERT_EQ(usersbbs(second.path(), { "sample", "bbs", "12" }).status, 0);
    for (auto name : { "bbs/USERS.BBS", "bbs/CHANGES.DAT" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(first.read(name), second.read(name));
    }
    // A marker would make the start-up script take the sample for a
    // directory where another run works.
    std::vector<std::string> made_names;
    for (auto const& entry : std::filesystem::directory_iterator(first.file("bbs")))
        made_names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(made_names.begin(), made_names.end());
    EXPECT_EQ(made_names, (std::vector<std::string> { "CHANGES.DAT", "USERS.BBS" }));

    // Without a file name, list takes USERS.BBS from the directory it runs in. The two runs below
    // must print the same, so the listing depends neither on how the file is named nor on which of
    // the two samples is read.
    auto listing = usersbbs(first.file("bbs"), { "list" });
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(usersbbs(first.path(), { "list", "bbs/USERS.BBS" }).out, listing.out);
    EXPECT_EQ(usersbbs(second.file("bbs"), { "list" }).out, listing.out);

    // One row a record: its number, name and place in columns as wide as
    // their rooms, the security signed as the screen shows it, the deleted flag.
    auto records = records_of(first.read("bbs/USERS.BBS"));
    // The number column is two wide because the last of the 12 records has a two-digit number.
    std::string expected = " #  Name                                   From                            Security  Deleted\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto const& record = records[i];
        auto number = std::to_string(i + 1);
        auto name = text_of(record, TextField::name);
        auto from = text_of(record, TextField::from);
        auto security = std::to_string(record.security());
        // Text is padded on the right to 37 and 30 columns, numbers on the left: record 3 gets one
        // blank before its number, and a level of 100 gets five blanks to fill eight columns. The
        // widths are rooms that the fields cannot exceed, so the subtractions stay at zero or
        // above.
        expected += std::string(2 - number.size(), ' ') + number + "  " + name + std::string(37 - name.size(), ' ')
            + "  " + from + std::string(30 - from.size(), ' ') + "  " + std::string(8 - security.size(), ' ')
            + security + "  " + (record.is_deleted() ? "YES" : "NO") + "\n";
    }
    // The deleted user is among the 12: the flag alone does not take a record out of the count.
    expected += "12 records, 12 users in the list\n";
    EXPECT_EQ(listing.out, expected);

    // What the sample is for: a name that fills its room, one deleted user,
    // one at level 0, levels across the range, a change list that names one
    // user with underscores and removes one.
    std::size_t full_names = 0, deleted = 0, level_zero = 0, negative = 0;
    // A set, so that users who share a level count once in the check for at least six different
    // levels.
    std::set<int> levels;
    for (auto const& record : records) {
        full_names += text_of(record, TextField::name).size() == 37;
        deleted += record.is_deleted();
        level_zero += record.security() == 0;
        negative += record.security() < 0;
        levels.insert(record.security());
        EXPECT_FALSE(text_of(record, TextField::password).empty());
        EXPECT_FALSE(text_of(record, TextField::time).empty());
        EXPECT_FALSE(text_of(record, TextField::phone).empty());
    }
    EXPECT_EQ(full_names, 1u);
    EXPECT_EQ(deleted, 1u);
    EXPECT_EQ(level_zero, 1u);
    EXPECT_EQ(negative, 1u);
    EXPECT_GE(levels.size(), 6u);
    expect_consistent_sample(first, "bbs/", 12, 4, 1);
    auto change_lines = lines_of(first.read("bbs/CHANGES.DAT"));
    // Counts lines and not underscores, so a single name with several of them still counts as one.
    EXPECT_EQ(std::count_if(change_lines.begin(), change_lines.end(),
                  [](auto const& line) { return line.find('_') != std::string::npos; }),
        1);
}

TEST(UsersbbsSample, ScalesWithUniqueNamesAndAChangeListOfThreeHundred)
{
    // Past 4096 users the names take a middle initial, past 110,592 a number.
    struct Case {
        // With 0 or 2 users the list stays empty. With 5000 and with 120000 it holds 300 entries,
        // 30 of them removals, so the list does not grow along with the users. These two sizes lie
        // just past the limits named above.
        std::size_t users, changes, removals;
    } const cases[] = { { 0, 0, 0 }, { 2, 0, 0 }, { 5000, 300, 30 }, { 120000, 300, 30 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.users);
        TempDir dir;
        auto made = usersbbs(dir.path(), { "sample", ".", std::to_string(c.users) });
        ASSERT_EQ(made.status, 0) << made.err;
        expect_consistent_sample(dir, "", c.users, c.changes, c.removals);
        EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
    }
}

TEST(UsersbbsList, ShowsDamagedRecordsAsKavusersSeesThem)
{
    using platform::cp437_glyph;
    TempDir dir;
    // A name with control bytes and a high byte, levels above 32767, an end
    // of the list with records after it, and a last record cut short.
    auto file = user_file({
                    User("\x01" "Bad\x1B[2J\xE9").from("Here\tThere").security(65535).deleted(),
                    User("Second").security(32768),
                    User(),
                    User("After").from("Nowhere").security(5),
                })
        + user_file({ User("Cut").from("Short").security(300) }).substr(0, 120);
    dir.write("USERS.BBS", file);

    auto result = usersbbs(dir.path(), { "list", "USERS.BBS" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // What the terminal gets is a visible glyph for each control or high byte, so the escape
    // sequence in the name cannot clear the screen.
    std::string name = std::string(cp437_glyph(0x01)) + "Bad" + std::string(cp437_glyph(0x1B)) + "[2J"
        + std::string(cp437_glyph(0xE9));
    std::string from = "Here" + std::string(cp437_glyph('\t')) + "There";
    // The name has 9 characters and the place 10. The padding is worked out from these and not
    // from size(), since a glyph can take several bytes. Levels are shown as signed 16-bit
    // numbers: 65535 is -1 and 32768 is -32768. The empty name in record 3 ends the list, so later
    // records are shown and marked but only 2 users are counted.
    EXPECT_EQ(result.out,
        "#  Name                                   From                            Security  Deleted\n"
        "1  " + name + std::string(37 - 9, ' ') + "  " + from + std::string(30 - 10, ' ') + "        -1  YES\n"
        "2  Second                                                                   -32768  NO\n"
        "3                                                                                0  NO       (end of the list)\n"
        "4  After                                  Nowhere                                5  NO       (after the end of the list)\n"
        "5  Cut                                    Short                                 44  NO       (after the end of the list)  (cut short: 120 of 184 bytes)\n"
        "5 records, 2 users in the list\n");
}

TEST(UsersbbsList, CutShortLastRecordIsAUserLikeAnyOther)
{
    TempDir dir;
    // 184 bytes for the first record and 100 for the second: enough for the name, and the list has
    // no end before it, so the count takes the piece as a user.
    dir.write("USERS.BBS", user_file({ User("Whole") }) + user_file({ User("Cut").security(20) }).substr(0, 100));
    auto result = usersbbs(dir.path(), { "list" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.out).back(), "2 records, 2 users in the list");
    EXPECT_NE(result.out.find("2  Cut  "), std::string::npos);
    EXPECT_NE(result.out.find("(cut short: 100 of 184 bytes)"), std::string::npos);
}

TEST(Usersbbs, HelpAndVersionGoToStandardOutputAndTouchNothing)
{
    // Pieces that must appear somewhere in the output, so the help text can be reworded around
    // them without changing this test.
    struct Case {
        std::string option;
        std::vector<std::string> shown;
    } const cases[] = {
        { "--help", { "sample DIR [N]", "list [FILE]", "changes [FILE] [USERFILE]", "-h, --help", "--version" } },
        { "-h", { "sample DIR [N]", "at most 10000000" } },
        { "--version", { "usersbbs 1.0\n" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        auto result = usersbbs(dir.path(), { c.option });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        for (auto const& text : c.shown)
            EXPECT_NE(result.out.find(text), std::string::npos) << text;
        // Each line has to fit a terminal of 80 columns without wrapping.
        for (auto const& line : lines_of(result.out))
            EXPECT_LE(line.size(), 80u) << line;
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(UsersbbsFiles, AreFoundInAnyDirectoryInAnyCaseAndListedAlike)
{
    // The same sample twice: its own upper-case names, and every name in
    // lower case, as an emulator may leave them.
    TempDir dir;
    // Both samples are made with the same default size and so have the same bytes. Any difference
    // in the output below can only come from how the files were found.
    ASSERT_EQ(usersbbs(dir.path(), { "sample", "upper" }).status, 0);
    ASSERT_EQ(usersbbs(dir.path(), { "sample", "lower" }).status, 0);
    for (auto name : { "USERS.BBS", "CHANGES.DAT" }) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
        // Only the files are renamed. The directory names stay as they are, so the cases test the
        // matching of the last part of a path.
        std::filesystem::rename(dir.file(std::string("lower/") + name), dir.file("lower/" + lower));
    }
    auto listing = usersbbs(dir.file("upper"), { "list" });
    ASSERT_EQ(listing.status, 0);
    // The reference for the comparisons below. Checking its start keeps a broken listing from
    // being compared with itself.
    ASSERT_TRUE(listing.out.starts_with(" #  Name")) << "12 records make a number column two wide";
    auto changes = usersbbs(dir.file("upper"), { "changes", "CHANGES.DAT" });
    ASSERT_EQ(changes.status, 0);

    // from is the directory the tool runs in, and the names in args are relative to it unless they
    // are absolute. The headings give each file as it is really called on disk: asking for
    // lower/CHANGES.DAT shows lower/changes.dat, while the directory part stays as typed.
    struct Case {
        std::string from;
        std::vector<std::string> args;
        std::string heading; // of the change list's check
    } const cases[] = {
        { "lower", { "list" }, "" },
        { "lower", { "list", "USERS.BBS" }, "" },
        { ".", { "list", "lower/USERS.BBS" }, "" },
        { ".", { "list", "lower/users.bbs" }, "" },
        { ".", { "list", dir.file("lower/Users.Bbs") }, "" },
        { ".", { "list", "upper/users.bbs" }, "" },
        { ".", { "changes", "lower/CHANGES.DAT", "lower/USERS.BBS" },
            "Change list lower/changes.dat: 4 entries for lower/users.bbs\n" },
        { "lower", { "changes", "CHANGES.DAT", "../upper/USERS.BBS" },
            "Change list changes.dat: 4 entries for ../upper/USERS.BBS\n" },
    };
    for (auto const& c : cases) {
        std::string trace = c.from;
        for (auto const& a : c.args)
            trace += " [" + a + "]";
        SCOPED_TRACE(trace);
        auto result = usersbbs(dir.file(c.from), c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // A listing never names its file, so it must equal the reference exactly. The check of a
        // change list names both files in its first line, and only the lines after it can be
        // compared.
        if (c.heading.empty()) {
            EXPECT_EQ(result.out, listing.out);
        } else {
            auto body = changes.out.substr(changes.out.find('\n') + 1);
            EXPECT_EQ(result.out, c.heading + body);
        }
    }

    // Two names that differ only in case, and none exact: no guess is made.
    dir.write("lower/Users.Bbs", dir.read("upper/USERS.BBS"));
    // This comes after the cases above, because the second file makes every inexact name for the
    // user file in lower ambiguous. In the changes case the list is named exactly, so the error is
    // about the user file alone.
    for (auto const& args : { std::vector<std::string> { "list", "lower/USERS.BBS" },
             std::vector<std::string> { "changes", "lower/changes.dat", "lower/USERS.BBS" } }) {
        auto result = usersbbs(dir.path(), args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "usersbbs: two or more files differ from it only in case (open lower/USERS.BBS)\n");
    }
}

TEST(UsersbbsList, NumberColumnIsAsWideAsTheLastNumber)
{
    // The sizes lie on both sides of the step from one digit to two, and then at three digits.
    struct Case {
        std::size_t records;
        std::string header, last;
    } const cases[] = {
        { 1, "#  Name", "1  User" },
        { 9, "#  Name", "9  User" },
        { 10, " #  Name", "10  User" },
        { 100, "  #  Name", "100  User" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.records);
        TempDir dir;
        std::vector<UserRecord> users;
        // Numbered from 1 like the records, so the name in a row also tells which record it shows.
        for (std::size_t i = 0; i < c.records; ++i)
            users.push_back(User("User " + std::to_string(i + 1)));
        // In lower case, so the file opened is not the one the name says.
        dir.write("users.bbs", user_file(users));
        auto result = usersbbs(dir.path(), { "list" });
        ASSERT_EQ(result.status, 0) << result.err;
        auto lines = lines_of(result.out);
        // One row for each record, plus the headings before them and the count after them: 10
        // records make 12 lines.
        ASSERT_EQ(lines.size(), c.records + 2);
        EXPECT_TRUE(lines.front().starts_with(c.header)) << lines.front();
        // "#  Name" is 7 characters long, so what the header has beyond that is the extra width of
        // the column. With 100 records the header has 9, and record 1 gets two blanks before its
        // number.
        EXPECT_TRUE(lines[1].starts_with(std::string(c.header.size() - 7, ' ') + "1  User 1")) << lines[1];
        EXPECT_TRUE(lines[c.records].starts_with(c.last)) << lines[c.records];
    }
}

// No headings over no rows, whose number column would have no width to keep.
TEST(UsersbbsList, AFileWithoutARecordIsItsCountAlone)
{
    TempDir dir;
    // The file is there but empty, which is a valid user file and not an error, hence the status
    // of 0 below.
    dir.write("USERS.BBS", "");
    auto result = usersbbs(dir.path(), { "list" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0 records, 0 users in the list\n");
}

TEST(Usersbbs, BadInputGivesOneLineOnStandardErrorAndAFailingStatus)
{
    auto users = user_file({ User("Kept").security(20).fill_unused() });
    struct Case {
        std::vector<std::string> args;
        // 2 for a command line the tool turns down, which includes naming a directory as the file
        // to list; 1 when the words are in order but the work fails.
        int status;
        std::string error; // part of the one line
    } const cases[] = {
        { {}, 2, "no command" },
        { { "frobnicate" }, 2, "unknown command 'frobnicate'" },
        { { "sample" }, 2, "needs a directory" },
        { { "sample", "" }, 2, "needs a directory" },
        { { "sample", "new", "abc" }, 2, "N must be a whole number from 0 to 10000000, not 'abc'" },
        { { "sample", "new", "-5" }, 2, "not '-5'" },
        { { "sample", "new", "12x" }, 2, "not '12x'" },
        { { "sample", "new", "" }, 2, "not ''" },
        { { "sample", "new", "10000001" }, 2, "not '10000001'" },
        { { "sample", "new", "99999999999999999999999" }, 2, "whole number" },
        { { "sample", "new", "12", "more" }, 2, "'more' is one word too many" },
        { { "sample", "afile/sub" }, 1, "cannot make directory afile/sub" },
        { { "sample", "old" }, 1, "old/USERS.BBS already exists" },
        // The user file kavusers takes in a directory, whatever the case of
        // its letters, is never joined by another.
        { { "sample", "lower" }, 1, "lower/users.bbs already exists" },
        { { "list", "missing" }, 1, "missing" },
        // A name the system cannot look up is not reported as missing.
        { { "list", std::string(300, 'n') }, 1, "Path/File access error" },
        { { "list", "old" }, 2, "old is a directory, not a regular file" },
        { { "list", "a", "b" }, 2, "'b' is one word too many" },
        // Outside bytes never reach the terminal raw.
        { { "list", "x\x1b[2J\ny" }, 1, "x\\x1B[2J\\x0Ay" },
        { { "fr\ab" }, 2, "unknown command 'fr\\x07b'" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        TempDir dir;
        // A plain file where "sample afile/sub" would need a directory, so making the directory
        // fails even when the tests run as root.
        dir.write("afile", "x");
        std::filesystem::create_directory(dir.file("old"));
        // Directories that already hold a user file, once in each case of letters. Their bytes are
        // compared after the run, so a sample that overwrote one would be noticed.
        dir.write("old/USERS.BBS", users);
        std::filesystem::create_directory(dir.file("lower"));
        dir.write("lower/users.bbs", users);
        auto result = usersbbs(dir.path(), c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("usersbbs: ")) << result.err;
        // Also guards the escaping: the file name that holds a newline would otherwise split the
        // message into two lines.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.err.ends_with("\n"));
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        // Nothing made, nothing lost.
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "afile", "lower", "old" }));
        for (auto name : { "old/USERS.BBS", "lower/users.bbs" }) {
            EXPECT_EQ(dir.read(name), users);
            auto in = std::filesystem::path(dir.file(name));
            auto entries = std::distance(std::filesystem::directory_iterator(in.parent_path()), {});
            // Counts the files in the directory of each user file, so that a CHANGES.DAT or an
            // unfinished file left beside it is noticed as well.
            EXPECT_EQ(entries, 1) << in.parent_path();
        }
    }
}

TEST(Usersbbs, FailedSampleLeavesNothingHalfMade)
{
    TempDir dir;
    RunOptions options;
    // 1000 users need 184,000 bytes. The limit of 10,000 is reached inside record 55, so the write
    // fails when part of the file is already there.
    options.file_size_limit = 10000;
    auto result = usersbbs(dir.path(), { "sample", ".", "1000" }, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usersbbs: Disk full (write ./USERS.BBS)\n");
    // The part already written must be gone again, and no CHANGES.DAT may stand without its user
    // file.
    EXPECT_TRUE(dir.names().empty());
}

TEST(Usersbbs, SampleIntoADirectoryThatCannotBeWrittenFails)
{
    // Root can write to a directory whatever its permission bits say, so the refusal only shows
    // when the tool runs as another user.
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run the tool as nobody, for whom permission bits hold";
    // The build tree may lie where nobody cannot reach it.
    TempDir bin;
    // Others need the read and execute bits here to reach the copied program; its own bits are set
    // below so that they can run it.
    std::filesystem::permissions(bin.path(), std::filesystem::perms(0755));
    auto binary = bin.file("usersbbs");
    std::filesystem::copy_file(USERSBBS_BINARY, binary);
    std::filesystem::permissions(binary, std::filesystem::perms(0755));

    TempDir dir;
    // Others may enter and read this directory but not write to it. The tool can therefore start
    // its work and fails only when it opens the new file.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    auto result = run_program(binary, dir.path(), { "sample", "." }, as_nobody);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "usersbbs: Permission denied (open ./USERS.BBS)\n");
    EXPECT_TRUE(dir.names().empty());
}

#endif

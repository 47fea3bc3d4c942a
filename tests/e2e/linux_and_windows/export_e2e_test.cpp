// `kavusers READ` through the real binary: the final screen, and the failures
// of the exchange file with the real file layer, a full disk included.
#include "kavusers/export.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

// Kept without title and line breaks because it follows the title block when nothing was shown,
// and the last user's panel when the export breaks off midway.
const std::string not_found_message = "The CORVANE USERS.BBS File was not found!";

// Users differ only in their number, which makes the size of the export easy to work out: the line
// of user 1 takes 39 bytes, and each further digit adds one.
std::string numbered_users(int count)
{
    std::vector<kavusers::UserRecord> users;
    for (int i = 1; i <= count; ++i)
        users.push_back(User("USER NUMBER " + std::to_string(i)).password("secret").time("60").security(20));
    return user_file(users);
}

// The row of the screen text that starts with `prefix`, or "".
std::string row_starting(const std::string& screen, const std::string& prefix)
{
    // The newline in the search ties the prefix to the start of a row, so the very first row is
    // never found. In "A\nREAD: X\n" the prefix "READ: " is found with at = 1 and end = 9, which
    // gives the 7 characters "READ: X". If no newline follows, substr stops at the end of the
    // text.
    auto at = screen.find("\n" + prefix);
    if (at == std::string::npos)
        return "";
    auto end = screen.find('\n', at + 1);
    return screen.substr(at + 1, end - at - 1);
}

}

TEST(ExportModeEndToEnd, ShowsTheLastUserOfThreeAndWritesTheirLines)
{
    TempDir dir;
    // The middle user has the longest name, so that the shorter one after it shows what stays on
    // the screen. It also has the highest 16-bit level and is marked deleted, and must be exported
    // all the same.
    auto users = user_file({
        User("FIRST USER").from("Springfield, IL").password("pw").time("60").phone("217-555-0101").security(20),
        User("A MUCH LONGER SECOND USER NAME HERE").from("Shelbyville").time("45").security(65535).deleted(),
        User("THIRD").from("Capital City").password("Sesame").time("90").phone("555-0199").security(100).fill_unused(),
    });
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);

    auto result = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The final screen cuts the 20 spaces that end each panel line; the last
    // ten characters of the second user's longer name stay behind them.
    EXPECT_EQ(result.out,
        title_block_text()
            + "Total Users Read:       3\n"
              "\n"
              "READ:     Name....: THIRD                     NAME HERE\n"
              "          From....: Capital City\n"
              "          Password: ******\n"
              "          Time....: 90\n"
              "          Phone...: 555-0199\n"
              "          Security:  100\n"
              "          Deleted.: NO\n");
    // The level is written as a signed 16-bit number without quotes: 65535 becomes -1, its sign
    // taking the place of the blank before a positive level. City and phone number are not
    // exported, and lines end in CR LF.
    EXPECT_EQ(dir.read("KAVUSERS.DAT"),
        "\"\",\"FIRST USER\",\"pw\", 20 ,\"60\"\r\n"
        "\"\",\"A MUCH LONGER SECOND USER NAME HERE\",\"\",-1 ,\"45\"\r\n"
        "\"\",\"THIRD\",\"Sesame\", 100 ,\"90\"\r\n");
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(dir.read("KAVUSERS.TMP"), "");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BBS" }));
}

TEST(ExportModeEndToEnd, ExchangeFileThatCannotBeCreatedIsTheUserFileMessage)
{
    TempDir dir;
    auto users = numbered_users(2);
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    // A directory in the file's place blocks its creation for root too, whom permission bits would
    // not stop.
    std::filesystem::create_directory(dir.file("KAVUSERS.DAT"));

    auto result = run_kavusers(dir.path(), { "READ" });
    EXPECT_EQ(result.status, 2);
    // The output is compared whole, so no user's panel may appear before the exchange file is
    // open.
    EXPECT_EQ(result.out, title_block_text() + "\n" + not_found_message + "\n");
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("KAVUSERS.DAT")));
}

TEST(ExportModeEndToEnd, FullDiskDuringTheRunOrAtTheLastWriteIsTheUserFileMessage)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "wine reports a file size limit as a general failure, not in the system's words";
    // The exchange file's buffer holds 512 KiB: the lines of 100 users
    // reach the file only when it is closed, those of 40,000 fill it on the way.
    constexpr long limit_bytes = 1000;
    // The 100 users make 9 * 39 + 90 * 40 + 41 = 3992 bytes, over the limit but far below the
    // buffer's 524,288. The 40,000 make more than 1.5 million, so the first write fails long
    // before the last user.
    struct Case {
        const char* what;
        int users;
        bool whole_list_shown;
    } const cases[] = {
        { "the disk fills during the run", 40000, false },
        { "the disk fills at the last write", 100, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto users = numbered_users(c.users);
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        RunOptions options;
        // The limit stands in for the full disk, which is why the error reads "File too large". It
        // is set for the run alone, after the test has written the user file.
        options.file_size_limit = limit_bytes;

        auto result = run_kavusers(dir.path(), { "READ" }, options);
        EXPECT_EQ(result.status, 2);
        // The message names KAVUSERS.DA~, while the part that could be stored is read below under
        // the name KAVUSERS.DAT.
        EXPECT_EQ(result.err, "kavusers: KAVUSERS.DA~: File too large (the export is not complete)\n");
        EXPECT_TRUE(result.out.ends_with("          Deleted.: NO\n\n" + not_found_message + "\n")) << result.out;
        EXPECT_EQ(result.out.find("REBUILD"), std::string::npos);
        // The number is right-aligned in eight columns, with a comma for thousands. Where a run of
        // 40,000 breaks off is not fixed, so the test asks only that the counter is not at the
        // full number.
        auto counter = row_starting(result.out, "Total Users Read: ");
        if (c.whole_list_shown)
            EXPECT_EQ(counter, "Total Users Read:     100");
        else
            EXPECT_NE(counter, "Total Users Read:  40,000");
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        // What could be stored stays: the first lines, the last one cut off.
        auto lines = dir.read("KAVUSERS.DAT");
        // The 1000 bytes are 9 lines of 39, 16 lines of 40 and the first 9 bytes of user 26's
        // line.
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(limit_bytes));
        EXPECT_TRUE(lines.starts_with("\"\",\"USER NUMBER 1\",\"secret\", 20 ,\"60\"\r\n"));
    }
}

namespace {

std::uint32_t permission_bits(const std::string& path)
{
    // The mask keeps the nine access bits and the set-id and sticky bits. For a missing file the
    // library reports its "unknown" value, which comes out as 07777 and matches no expected value
    // here.
    return static_cast<std::uint32_t>(std::filesystem::status(path).permissions()) & 07777;
}

void set_permission_bits(const std::string& path, std::uint32_t bits)
{
    // This replaces all the bits and, unlike the mode given when a file is created, is not cut
    // down by the umask.
    std::filesystem::permissions(path, std::filesystem::perms(bits));
}

}

// The export holds every password: it never gets a bit of access that the
// user file lacks, whatever it had before, and a new one is its owner's only.
TEST(ExportModeEndToEnd, ExchangeFileIsNeverMoreReadableThanTheUserFile)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "Windows files have no permission bits";
    // An existing exchange file ends with the bits that it and the user file share, plus the
    // owner's right to write: 0644 beside 0640 gives 0640, and 0644 beside 0400 gives 0400, then
    // 0600. A new one gets 0600 whatever the user file has.
    struct Case {
        std::uint32_t user_file;
        std::optional<std::uint32_t> exchange_before; // nullopt: no KAVUSERS.DAT yet
        std::uint32_t exchange_after;
    } const cases[] = {
        { 0600, std::nullopt, 0600 },
        { 0640, std::nullopt, 0600 },
        { 0644, std::nullopt, 0600 },
        { 0600, 0644, 0600 },
        { 0640, 0644, 0640 },
        { 0644, 0644, 0644 },
        { 0600, 0666, 0600 },
        { 0640, 0666, 0640 },
        { 0644, 0666, 0644 },
        { 0640, 0600, 0600 },
        // A user file that may only be read: the export keeps its owner's
        // right to write, or the next export could not empty it.
        { 0444, std::nullopt, 0600 },
        { 0400, 0644, 0600 },
    };
    for (auto const& c : cases) {
        // std::to_string prints decimal, so 0640 appears as 416 in a failure message.
        SCOPED_TRACE("USERS.BBS " + std::to_string(c.user_file) + ", KAVUSERS.DAT "
            + (c.exchange_before ? std::to_string(*c.exchange_before) : std::string("new")) + " (octal shown in decimal)");
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", numbered_users(2));
        // The bits are set after the content is written, because a mode such as 0444 would keep an
        // ordinary account from writing it.
        set_permission_bits(dir.file("USERS.BBS"), c.user_file);
        if (c.exchange_before) {
            // The old line lets the last check show that the export replaced the content and did
            // not just adjust the access bits.
            dir.write("KAVUSERS.DAT", "SOMEONE,0\r\n");
            set_permission_bits(dir.file("KAVUSERS.DAT"), *c.exchange_before);
        }
        auto result = run_kavusers(dir.path(), { "READ" });
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(permission_bits(dir.file("KAVUSERS.DAT")), c.exchange_after);
        EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), c.user_file);
        EXPECT_TRUE(dir.read("KAVUSERS.DAT").starts_with("\"\",\"USER NUMBER 1\""));
    }
}

// A sysop's run as root leaves an export that the BBS's own account can read.
TEST(ExportModeEndToEnd, ExchangeFileGetsTheUserFileOwnerWhenRunAsRoot)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "Windows files have no owner to give away";
    if (!can_drop_privileges())
        GTEST_SKIP() << "only root can give files away";
    // The entry lies in storage of the C library that a lookup of another account may overwrite,
    // and its ids are still needed after the run.
    auto* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (bool existed : { false, true }) {
        SCOPED_TRACE(existed ? "KAVUSERS.DAT of root's" : "no KAVUSERS.DAT");
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", numbered_users(2));
        set_permission_bits(dir.file("USERS.BBS"), 0640);
        if (existed) {
            dir.write("KAVUSERS.DAT", "");
            set_permission_bits(dir.file("KAVUSERS.DAT"), 0644);
        }
        give_to_nobody(dir.path());
        if (existed) {
            // This comes after the directory was handed over, so that the exchange file alone is
            // root's again when the run starts.
            ASSERT_EQ(::chown(dir.file("KAVUSERS.DAT").c_str(), 0, 0), 0);
        }
        auto result = run_kavusers(dir.path(), { "READ" });
        EXPECT_EQ(result.status, 0) << result.err;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("KAVUSERS.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
        // The existing file had 0644 and keeps what 0640 allows; a new one starts at 0600, even
        // though root made it for another account.
        EXPECT_EQ(st.st_mode & 07777, existed ? 0640u : 0600u);
    }
}

#ifdef USERSBBS_BINARY
namespace {

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, without an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}

TEST(ExportModeEndToEnd, SampleDirectoryExportsEveryUserAndKeepsTheUserFile)
{
    TempDir dir;
    auto made = run_program(USERSBBS_BINARY, dir.path(), { "sample", "bbs" });
    ASSERT_EQ(made.status, 0) << made.err;
    auto bbs = dir.file("bbs");
    dir.write("bbs/KAVUSERS.TMP", "");
    auto users = read_file(bbs + "/USERS.BBS");

    auto result = run_kavusers(bbs, { "READ" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The expected file is built with the program's own export_line, so this checks that each
    // record is exported once and in order. The format itself is held by the literal lines of the
    // first test.
    std::string expected;
    kavusers::UserRecord last;
    kavusers::ExportLineBuffer line;
    // Records are counted from 1, and a partial record at the end would be left out. Each line is
    // appended before the next call reuses the buffer.
    for (std::size_t n = 1; n * kavusers::record_size <= users.size(); ++n) {
        last = record_at(users, n);
        expected += kavusers::export_line(last, line);
    }
    EXPECT_EQ(read_file(bbs + "/KAVUSERS.DAT"), expected);
    EXPECT_EQ(row_starting(result.out, "Total Users Read: "), "Total Users Read:      12");
    auto name = last.text(kavusers::TextField::name);
    // An exact match also means that no tail of an earlier, longer name stayed on the row.
    EXPECT_EQ(row_starting(result.out, "READ: "), "READ:     Name....: " + std::string(name.begin(), name.end()));
    EXPECT_EQ(read_file(bbs + "/USERS.BBS"), users);
}
#endif

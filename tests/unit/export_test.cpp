// Export mode: the export line byte for byte, and whole export runs through
// the driver over real files in a fresh directory, with faults injected into
// the file layer.
#include "kavusers/driver.hpp"
#include "kavusers/export.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

using namespace test_support;
using kavusers::UserRecord;

namespace {

const std::string not_found_message = "The CORVANE USERS.BBS File was not found!";

struct ExportRun {
    kavusers::ExitStatus status;
    std::string exchange_file; // empty when none was made
    bool exchange_file_exists;
    std::string user_file;
    ModelTerminal terminal;
};

// One whole `kavusers READ` over the given files, through the driver.
ExportRun run_export(const std::string& users, std::optional<std::string> old_exchange_file = std::nullopt,
    std::optional<FaultyFiles::Fault> fault = std::nullopt)
{
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    if (old_exchange_file)
        dir.write("KAVUSERS.DAT", *old_exchange_file);
    ChangeDirectory cd(dir.path());
    FakePlatform fake(fault ? std::make_unique<FaultyFiles>(*fault) : std::make_unique<FaultyFiles>());
    auto platform = fake.platform();
    auto status = kavusers::run_kavusers(platform, "READ");
    bool exists = dir.exists("KAVUSERS.DAT");
    return { status, exists ? dir.read("KAVUSERS.DAT") : "", exists, dir.read("USERS.BBS"), fake.terminal };
}

std::vector<UserRecord> numbered_users(int count)
{
    std::vector<UserRecord> users;
    for (int i = 1; i <= count; ++i)
        users.push_back(User("USER NUMBER " + std::to_string(i)).password("secret").time("60").security(20));
    return users;
}

}

TEST(ExportLine, IsTheFiveFieldsByteForByteWithNothingEscaped)
{
    // The bytes from the password's text area to the end of the record, for a
    // password length byte of 255: the rest of the password area, the time
    // field, the phone field (empty), security 0 and the unused bytes, all 0
    // but for the time.
    std::string to_record_end = std::string("pw") + std::string(12, '\0') + "\x02" + "60" + std::string(97, '\0');

    struct Case {
        const char* what;
        UserRecord record;
        std::string line;
    } const cases[] = {
        { "first example", User("FIRST USER").time("60").security(20), "\"\",\"FIRST USER\",\"\", 20 ,\"60\"\r\n" },
        { "second example: both security bytes 255", User("FIRST USER").time("60").security(65535),
            "\"\",\"FIRST USER\",\"\",-1 ,\"60\"\r\n" },
        { "a password between its quotes", User("FIRST USER").password("Sesame99").time("60").security(20),
            "\"\",\"FIRST USER\",\"Sesame99\", 20 ,\"60\"\r\n" },
        { "empty texts", User(), "\"\",\"\",\"\", 0 ,\"\"\r\n" },
        { "a quote and a comma inside a name", User("O\"Brien, Pat").security(5),
            "\"\",\"O\"Brien, Pat\",\"\", 5 ,\"\"\r\n" },
        { "from, phone and the delete bytes are not exported",
            User("A").from("Springfield").phone("555-0100").deleted().byte(kavusers::delete_mark_offset, 1).fill_unused(),
            "\"\",\"A\",\"\", 0 ,\"\"\r\n" },
        { "security 32768", User("A").security(32768), "\"\",\"A\",\"\",-32768 ,\"\"\r\n" },
        { "security 32767", User("A").security(32767), "\"\",\"A\",\"\", 32767 ,\"\"\r\n" },
        { "security 256", User("A").security(256), "\"\",\"A\",\"\", 256 ,\"\"\r\n" },
        { "a name length past its room takes in the next field",
            User("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!").from("XY").byte(0, 40),
            "\"\",\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\x02XY\",\"\", 0 ,\"\"\r\n" },
        { "a password length of 255 stops at the record's end", User("A").password("pw").time("60").byte(69, 255),
            "\"\",\"A\",\"" + to_record_end + "\", 0 ,\"60\"\r\n" },
        { "every byte of the PC character set goes through",
            User("\x01\xFF\x1A\r\n").password("\t").time("\x7F"), "\"\",\"\x01\xFF\x1A\r\n\",\"\t\", 0 ,\"\x7F\"\r\n" },
    };
    kavusers::ExportLineBuffer reused;
    reused.fill('x');
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        kavusers::ExportLineBuffer fresh;
        EXPECT_EQ(kavusers::export_line(c.record, fresh), c.line);
        EXPECT_EQ(kavusers::export_line(c.record, reused), c.line);
    }
}

TEST(ExportLine, EveryLengthOfEachTextTakesExactlyItsBytes)
{
    // Short texts are copied in fixed-size pieces: around that size and up
    // to the record's end, each text is its length byte's worth and nothing
    // after it shows. Byte i of the record is 'A' + i % 26, so that each text
    // shows where it was taken from; the security bytes "PQ" are 20816.
    UserRecord record;
    for (std::size_t i = 0; i < 184; ++i)
        record.bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    // A text is its length byte's worth of the bytes after it, cut at the
    // record's end (the password's holds the time's length byte).
    auto text = [](const UserRecord& r, std::size_t offset) {
        auto length = std::min<std::size_t>(r.bytes[offset], 183 - offset);
        return "\"" + std::string(reinterpret_cast<const char*>(r.bytes.data()) + offset + 1, length) + "\"";
    };
    constexpr std::size_t name = 0, password = 69, time = 84;
    for (auto field : { name, password, time }) {
        for (int length = 0; length <= 255; ++length) {
            SCOPED_TRACE(std::to_string(field) + ": " + std::to_string(length));
            auto changed = record;
            changed.bytes[field] = static_cast<std::uint8_t>(length);
            auto want = "\"\"," + text(changed, name) + "," + text(changed, password) + ", 20816 ," + text(changed, time)
                + "\r\n";
            kavusers::ExportLineBuffer line;
            EXPECT_EQ(kavusers::export_line(changed, line), want);
        }
    }
}

TEST(ExportMode, WritesOneLinePerUserOfTheListAndNothingElse)
{
    auto first = User("FIRST USER").password("pw").time("60").security(20).fill_unused();
    auto second = User("SECOND USER").time("90").security(65535).deleted();
    auto after_end = User("NEVER SEEN").security(7);
    std::string first_line = "\"\",\"FIRST USER\",\"pw\", 20 ,\"60\"\r\n";
    std::string second_line = "\"\",\"SECOND USER\",\"\",-1 ,\"90\"\r\n";
    // A last record cut short between its two security bytes: the missing
    // high byte reads as 0, the low byte of 300 stays.
    auto cut_short = user_file({ first, User("CUT SHORT").password("x").time("45").security(300) }).substr(0, 184 + 120);

    struct Case {
        const char* what;
        std::string users;
        std::optional<std::string> old_exchange_file;
        std::string lines;
        std::string counter_row; // row 4 at the end
        std::string name_row;    // row 6 at the end
    } const cases[] = {
        { "two users", user_file({ first, second }), std::nullopt, first_line + second_line,
            "Total Users Read:       2", "READ:     Name....: SECOND USER" },
        { "an end-of-list record in the middle", user_file({ first, second, User(), after_end }), std::nullopt,
            first_line + second_line, "Total Users Read:       2", "READ:     Name....: SECOND USER" },
        { "an end-of-list record first", user_file({ User(), first }), std::nullopt, "", "", "" },
        { "an empty user file", "", std::nullopt, "", "", "" },
        { "old lines of an earlier run are gone", user_file({ first }),
            std::string(5000, 'x') + "\r\n", first_line, "Total Users Read:       1",
            "READ:     Name....: FIRST USER" },
        { "an empty list empties an old file", "", "\"\",\"OLD\",\"\", 1 ,\"\"\r\n", "", "", "" },
        { "a last record cut short", cut_short, std::nullopt, first_line + "\"\",\"CUT SHORT\",\"x\", 44 ,\"45\"\r\n",
            "Total Users Read:       2", "READ:     Name....: CUT SHORT" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = run_export(c.users, c.old_exchange_file);
        EXPECT_EQ(run.status, kavusers::ExitStatus::Done);
        EXPECT_TRUE(run.exchange_file_exists);
        EXPECT_EQ(run.exchange_file, c.lines);
        EXPECT_EQ(run.user_file, c.users);
        EXPECT_EQ(run.terminal.row(4), c.counter_row);
        EXPECT_EQ(run.terminal.row(5), "");
        EXPECT_EQ(run.terminal.row(6), c.name_row);
        // Nothing is shown after the last panel.
        EXPECT_EQ(run.terminal.row(c.name_row.empty() ? 5 : 13), "");
    }
}

TEST(ExportMode, NewExchangeFileIsForItsOwnerAloneAndAnOldOneKeepsItsPermissions)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits; a new file takes its folder's access rules";
#endif
    auto users = user_file({ User("FIRST USER").password("pw") });
    for (auto old_permissions : { std::optional<unsigned>(), std::optional<unsigned>(0644), std::optional<unsigned>(0640) }) {
        SCOPED_TRACE(old_permissions ? std::to_string(*old_permissions) : "new file");
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        if (old_permissions) {
            dir.write("KAVUSERS.DAT", "old line\r\n");
            std::filesystem::permissions(dir.file("KAVUSERS.DAT"), std::filesystem::perms(*old_permissions));
        }
        ChangeDirectory cd(dir.path());
        FakePlatform fake;
        auto platform = fake.platform();
        EXPECT_EQ(kavusers::run_kavusers(platform, "READ"), kavusers::ExitStatus::Done);
        auto permissions = std::filesystem::status(dir.file("KAVUSERS.DAT")).permissions();
        EXPECT_EQ(static_cast<unsigned>(permissions), old_permissions.value_or(0600));
        EXPECT_EQ(dir.read("KAVUSERS.DAT"), "\"\",\"FIRST USER\",\"pw\", 0 ,\"\"\r\n");
    }
}

TEST(ExportMode, EveryFailureIsAnsweredAsLineTwentyAndLeavesTheUserFileAlone)
{
    // Three users fit the exchange file's buffer, so their lines are written
    // only when the file is closed; forty thousand fill it during the run.
    auto few = user_file(numbered_users(3));
    auto many = user_file(numbered_users(40000));
    enum class Shown { no_user, all_three, part_of_the_list };
    struct Case {
        const char* what;
        const std::string& users;
        FaultyFiles::Fault fault;
        Shown shown;
    } const cases[] = {
        { "the exchange file cannot be created", few, { Op::open, 1, EACCES, "KAVUSERS.DA~" }, Shown::no_user },
        { "a user record cannot be read", few, { Op::read, 1, EIO, "USERS.BBS" }, Shown::no_user },
        { "the disk is full at the last write, when the file is closed", few,
            { Op::write, 1, ENOSPC, "KAVUSERS.DA~" }, Shown::all_three },
        { "closing the exchange file fails", few, { Op::close, 1, EIO, "KAVUSERS.DA~" }, Shown::all_three },
        { "the disk fills during the run", many, { Op::write, 1, ENOSPC, "KAVUSERS.DA~" }, Shown::part_of_the_list },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = run_export(c.users, std::nullopt, c.fault);
        EXPECT_EQ(run.status, kavusers::ExitStatus::Failed);
        EXPECT_EQ(run.user_file, c.users);
        EXPECT_EQ(run.terminal.text().find("REBUILD"), std::string::npos);
        // Below the last panel, or below the title block when no user was shown.
        int message_row = c.shown == Shown::no_user ? 5 : 14;
        EXPECT_EQ(run.terminal.row(message_row - 1), "");
        EXPECT_EQ(run.terminal.row(message_row), not_found_message);
        EXPECT_EQ(run.terminal.row(message_row + 1), "");
        auto counter = run.terminal.row(4);
        switch (c.shown) {
        case Shown::no_user:
            EXPECT_EQ(counter, "");
            break;
        case Shown::all_three:
            EXPECT_EQ(counter, "Total Users Read:       3");
            break;
        case Shown::part_of_the_list:
            EXPECT_TRUE(counter.starts_with("Total Users Read: "));
            EXPECT_NE(counter, "Total Users Read:  40,000");
            break;
        }
    }
}

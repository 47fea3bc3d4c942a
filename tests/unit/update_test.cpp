// The change pass on small user files, run through the real file layer in a
// fresh directory with a recording speaker and the screen model.
#include "kavusers/driver.hpp"
#include "kavusers/names.hpp"
#include "kavusers/update.hpp"
#include "support/fakes.hpp"
#include "support/results.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace test_support;
using kavusers::UserRecord;

namespace {

struct UpdateRun {
    // A copy made, for the rebuild to take up.
    bool copied;
    // USERS.BA~: the user file as the changes leave it (empty when none was made).
    std::string user_file;
    std::vector<Tone> tones;
    ModelTerminal terminal;
    kavusers::ExitStatus status;
};

// Runs update mode up to the end of the change pass, as the driver enters it.
UpdateRun run_update(const std::string& users, const std::string& change_list)
{
    TempDir dir;
    dir.write("USERS.BBS", users);
    dir.write("KAVUSERS.DAT", change_list);
    ChangeDirectory cd(dir.path());
    FakePlatform fake;
    auto platform = fake.platform();
    kavusers::Run run(platform);
    kavusers::show_title_block(run.console());
    kavusers::OpenFiles files;
    auto& user_file = files.keep(value_of(kavusers::open_user_file(run.files(), kavusers::user_file_name)));
    bool copied = value_of(kavusers::update_users(run, files, user_file)).copy != nullptr;
    value_of(files.close_all());
    // The changes go into the backup being made, never into the user file.
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    EXPECT_EQ(dir.exists("USERS.BA~"), copied);
    auto copy = dir.exists("USERS.BA~") ? dir.read("USERS.BA~") : std::string();
    return { copied, copy, fake.speaker.tones, fake.terminal, run.status() };
}

// The tones expected for one applied change, in order.
const std::vector<Tone> one_change_step { { 110, 1 }, { 500, 1 }, { 200, 1 } };

// Repeats the step n times: 2 gives six tones, and 0 gives an empty list, so comparing with it
// also proves that nothing sounded.
std::vector<Tone> change_steps(std::size_t n)
{
    std::vector<Tone> tones;
    for (std::size_t i = 0; i < n; ++i)
        tones.insert(tones.end(), one_change_step.begin(), one_change_step.end());
    return tones;
}

// The bytes in which two records differ.
std::vector<std::size_t> differing_offsets(const UserRecord& a, const UserRecord& b)
{
    // Offsets count from 0 within the record, like the 119, 120, 140 and 141 that the tests name.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < kavusers::record_size; ++i) {
        if (a.bytes[i] != b.bytes[i])
            offsets.push_back(i);
    }
    return offsets;
}

}

TEST(ChangePass, WritesTheLevelBytesOfEveryMatchingUserAndNothingElse)
{
    struct Case {
        const char* list;
        std::uint8_t low, high;
        bool deleted;
        std::size_t steps;
    } const cases[] = {
        { "SAMPLE_USER,25\r\n", 25, 0, false, 1 },
        { "SAMPLE USER,65535\r\n", 255, 255, false, 1 },
        { "SAMPLE_USER,256\r\n", 0, 1, false, 1 },
        { "SAMPLE_USER,0\r\n", 0, 0, true, 1 },
        { "SAMPLE_USER,0.4\r\n", 0, 0, false, 1 },
        { "SAMPLE_USER,300.6\r\n", 0x2D, 1, false, 1 },
        { "SAMPLE_USER,100.5\r\n", 100, 0, false, 1 },
        { "SAMPLE_USER,101.5\r\n", 102, 0, false, 1 },
        { "\"SAMPLE USER\",&H1F4\r\n", 0xF4, 1, false, 1 },
        // Every matching entry applies in list order; a 0 leaves the delete bytes set.
        { "SAMPLE_USER,0\r\nSAMPLE_USER,40\r\n", 40, 0, true, 2 },
        { "SAMPLE_USER,40\r\nOTHER,1\r\nSAMPLE_USER,41\r\n", 41, 0, false, 2 },
        // Exact comparison: case, trailing blanks of a quoted name, underscores kept in the record.
        { "sample_user,25\r\n", 77, 0, false, 0 },
        { "\"SAMPLE USER \",25\r\n", 77, 0, false, 0 },
        { "SAMPLE USE,25\r\n", 77, 0, false, 0 },
        { "SAMPLE USER   ,25\r\n", 25, 0, false, 1 },
        { "", 77, 0, false, 0 },
    };
    auto const original = User("SAMPLE USER").password("pw").security(77).fill_unused().record();
    auto const bystander = User("OTHER USER").security(5).fill_unused().record();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        auto result = run_update(user_file({ bystander, original, bystander }), c.list);
        ASSERT_TRUE(result.copied);
        auto changed = record_at(result.user_file, 2);
        EXPECT_EQ(changed.bytes[119], c.low);
        EXPECT_EQ(changed.bytes[120], c.high);
        EXPECT_EQ(changed.bytes[140], c.deleted ? 1 : original.bytes[140]);
        EXPECT_EQ(changed.bytes[141], c.deleted ? 1 : original.bytes[141]);
        for (auto offset : differing_offsets(original, changed))
            EXPECT_TRUE(offset == 119 || offset == 120 || offset == 140 || offset == 141) << "offset " << offset;
        EXPECT_EQ(result.user_file.size(), 3 * kavusers::record_size);
        EXPECT_EQ(record_at(result.user_file, 1).bytes, bystander.bytes);
        EXPECT_EQ(record_at(result.user_file, 3).bytes, bystander.bytes);
        EXPECT_EQ(result.tones, change_steps(c.steps));
    }
}

TEST(ChangePass, StopsAtTheEndOfTheListAndNeverChangesRecordsAfterIt)
{
    // This user lies behind an empty record, which ends the user list. The SAMPLE_USER,0 entry
    // would delete it if the pass read on.
    auto tail = User("SAMPLE USER").security(9).record();
    auto users = user_file({ User("A").security(1), UserRecord {}, tail });
    auto result = run_update(users, "SAMPLE_USER,0\r\nA,2\r\n");
    auto expected = users;
    // A is the first record, so its offset 119 is also the offset in the file. Going from 1 to 2
    // leaves the high byte 0, so one byte is the whole difference.
    expected[119] = 2;
    EXPECT_EQ(result.user_file, expected);
    EXPECT_EQ(result.tones, change_steps(1));
}

TEST(ChangePass, ShortLastRecordIsWrittenWholeOnlyWhenItChanges)
{
    // Cutting at 150 bytes keeps the level and delete bytes, the last at offset 141, and loses
    // only the record's tail. A change brings the tail back; without one the copy stays 150 bytes
    // long.
    auto users = user_file({ User("SHORT").security(3) }).substr(0, 150);
    EXPECT_EQ(run_update(users, "SHORT,4\r\n").user_file, user_file({ User("SHORT").security(4) }));
    EXPECT_EQ(run_update(users, "OTHER,4\r\n").user_file, users);
}

TEST(ChangePass, ShowsTheCounterLineThePanelsAndTheCountOfEarlierChanges)
{
    auto users = user_file({ User("FIRST USER").from("Here").password("abcd").time("60").phone("555-1234").security(20),
        User("SECOND USER").from("There").security(10).deleted() });
    auto result = run_update(users, "FIRST_USER,30\r\nSECOND_USER,0\r\n");
    // Updated reads 1 although both users change, because the line is drawn before the second
    // change is counted; the two tone steps below prove both. Only the last user's panels remain.
    // That user was deleted beforehand, so both panels say YES.
    auto const expected = "Corvane User Tracking - version 1.0\n"
                          "Exports and updates the BBS user file USERS.BBS\n"
                          "\n"
                          "Total Users Checked:       2   Updated:       1\n"
                          "\n"
                          "READ:     Name....: SECOND USER\n"
                          "          From....: There\n"
                          "          Password:\n"
                          "          Time....:\n"
                          "          Phone...:\n"
                          "          Security:  10\n"
                          "          Deleted.: YES\n"
                          "\n"
                          "CHANGED:  Name....: SECOND USER\n"
                          "          From....: There\n"
                          "          Password:\n"
                          "          Time....:\n"
                          "          Phone...:\n"
                          "          Security:  0\n"
                          "          Deleted.: YES\n";
    EXPECT_EQ(result.terminal.text(), expected);
    EXPECT_EQ(result.tones, change_steps(2));
}

TEST(ChangePass, TwoChangesOfOneRecordScrollTheScreen)
{
    auto users = user_file({ User("ONLY").security(1) });
    auto result = run_update(users, "ONLY,2\r\nONLY,3\r\n");
    // The second panel would take rows 22 to 28: rows 1 to 24 scrolled up five.
    EXPECT_EQ(result.terminal.row(9), "CHANGED:  Name....: ONLY");
    // The READ panel takes rows 6 to 12 and the first CHANGED panel 14 to 20, with a blank row
    // after each. Five rows up, the CHANGED panels start at 9 and 17, the second ends at 23 and
    // the cursor waits on 24.
    EXPECT_EQ(result.terminal.row(17), "CHANGED:  Name....: ONLY");
    EXPECT_EQ(result.terminal.row(22), "          Security:  3");
    EXPECT_EQ(result.terminal.row(23), "          Deleted.: NO");
    EXPECT_EQ(result.terminal.row(24), "");
    EXPECT_EQ(result.terminal.last().cursor_row, 24);
    // Both entries apply to the same record in list order, so the later level stands.
    EXPECT_EQ(record_at(result.user_file, 1).security(), 3);
}

TEST(ChangePass, RefusedListChangesNothingAndSaysWhichEntry)
{
    struct Case {
        const char* list;
        const char* message_entry;
    } const cases[] = {
        { "A,1\r\nB,-1\r\n", "2" },
        { "A,\r\nB,1\r\n", "1" },
        { "A,\"5\"\r\n", "1" },
        { "A,1\r\nB,2\r\nC,65536\r\n", "3" },
        { "A,255.5\r\n", "1" },
        { "A,&HFFFF\r\n", "1" },
        { "A,1E39\r\n", "1" },
    };
    auto users = user_file({ User("A").security(7), User("B").security(8) });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        auto result = run_update(users, c.list);
        EXPECT_FALSE(result.copied);
        EXPECT_EQ(result.status, kavusers::ExitStatus::Refused);
        EXPECT_TRUE(result.tones.empty());
        EXPECT_EQ(result.terminal.row(5),
            std::string("Change list entry ") + c.message_entry + " has no valid security level - no changes made.");
    }
}

TEST(ChangePass, ShowsTheChangeListCounterWhileReading)
{
    auto users = user_file({});
    // The trailing K has no level and is not counted, so the counter stops at ten.
    auto result = run_update(users, "A,1\r\nB,2\r\nC,3\r\nD,4\r\nE,5\r\nF,6\r\nG,7\r\nH,8\r\nI,9\r\nJ,10\r\nK");
    EXPECT_EQ(result.terminal.row(4), "Total Required Changes:  10");
}

TEST(ChangePass, ChangeListThatFailsToReadChangesNothing)
{
    TempDir dir;
    auto users = user_file({ User("A").security(7) });
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    // If this entry were applied, it would delete user A, so the unchanged file below means
    // something.
    dir.write("KAVUSERS.DAT", "A,0\r\n");
    ChangeDirectory cd(dir.path());
    // The fault makes reading the change list fail with EIO. run_update always builds a plain
    // fake, so this test sets up its own run and goes through the whole driver.
    FakePlatform fake(std::make_unique<FaultyFiles>(FaultyFiles::Fault { Op::read, 1, EIO, "KAVUSERS.DAT" }));
    auto platform = fake.platform();
    auto status = kavusers::run_kavusers(platform, "UPDATE");
    EXPECT_EQ(status, kavusers::ExitStatus::Refused);
    EXPECT_EQ(fake.terminal.row(5), "Change list KAVUSERS.DAT could not be read - no changes made.");
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    // The folder must hold just the three files it started with: no backup or temporary file is
    // left over.
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BBS" }));
}

TEST(ChangePass, MoreThanThreeHundredEntriesApplyTheFirstAndSaySo)
{
    std::string list;
    // Entry i sets level i, so the level found in a record tells which entry reached it.
    for (int i = 1; i <= 301; ++i)
        list += "U" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    // These two users sit on either side of the limit: entry 300 is the last to apply, and entry
    // 301 must leave its user at level 1.
    dir.write("USERS.BBS", user_file({ User("U300").security(1), User("U301").security(1) }));
    dir.write("KAVUSERS.DAT", list);
    ChangeDirectory cd(dir.path());
    FakePlatform fake;
    auto platform = fake.platform();
    EXPECT_EQ(kavusers::run_kavusers(platform, "UPDATE"), kavusers::ExitStatus::Done);
    auto result = dir.read("USERS.BBS");
    EXPECT_EQ(record_at(result, 1).security(), 300);
    EXPECT_EQ(record_at(result, 2).security(), 1);
    auto const& cursor_row = fake.terminal.last().cursor_row;
    // Found from the cursor upwards, so the test does not depend on how many rows the run wrote
    // before the notice.
    EXPECT_EQ(fake.terminal.row(cursor_row - 1), kavusers::long_list_notice);
    EXPECT_EQ(fake.terminal.row(cursor_row - 2), "");
}

namespace {

// A change list held in memory, read again from any offset for long names.
class ListSource final : public kavusers::ByteSource, public kavusers::RereadSource {
public:
    explicit ListSource(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        auto got = value_of(read_at(m_offset, buffer));
        m_offset += got;
        return got;
    }
    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        auto at = std::min<std::size_t>(offset, m_bytes.size());
        auto n = std::min(buffer.size(), m_bytes.size() - at);
        std::memcpy(buffer.data(), m_bytes.data() + at, n);
        return n;
    }

private:
    std::string m_bytes;
    std::uint64_t m_offset = 0;
};

}

TEST(ChangeIndex, FindsExactlyTheEntriesOfANameInListOrder)
{
    // Names of every length a record's name can take, many of them prefixes
    // of one another or differing in one byte only, some listed twice; 300
    // names in 1024 buckets also share buckets. A record's name is hashed
    // where it lies, the list's as it is read: both must agree.
    std::string base;
    for (int i = 0; i < 183; ++i)
        base += static_cast<char>('A' + i % 23);
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 183 && names.size() < 300; ++length) {
        names.push_back(base.substr(0, length));
        auto changed = base.substr(0, length);
        changed[length / 2] = '#';
        names.push_back(changed);
        if (length % 7 == 0)
            names.push_back(base.substr(0, length));
    }
    names.resize(std::min<std::size_t>(names.size(), kavusers::max_change_entries));
    std::string text;
    for (auto const& name : names)
        text += "\"" + name + "\",1\r\n";
    ListSource source(text);
    auto list = std::make_unique<kavusers::ChangeList>();
    value_of(kavusers::read_change_list(source, *list));
    ASSERT_EQ(list->entries.size(), names.size());
    kavusers::ChangeIndex index(list->entries);

    for (auto const& probe : names) {
        SCOPED_TRACE(probe);
        // In a record, where the name lies among other bytes.
        auto record = User().fill_unused().name(probe).record();
        std::vector<std::size_t> found, want;
        value_of(index.for_each_match(record.text(kavusers::TextField::name), source, [&](std::size_t i) -> platform::Result<void> {
            found.push_back(i);
            return {};
        }));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == probe)
                want.push_back(i);
        }
        EXPECT_EQ(found, want);
    }
}

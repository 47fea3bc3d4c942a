// The user record's fields against byte layouts, and the record file's reads
// and writes through the real file layer.
#include "kavusers/record.hpp"
#include "platform/failure.hpp"
#include "support/fakes.hpp"
#include "support/results.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace test_support;
using kavusers::TextField;
using kavusers::UserRecord;

namespace {

// Copies the bytes out of the view that text() gives, which points into the record itself, so the
// result stays good when the same record is read into again.
std::string text_of(const UserRecord& record, TextField field)
{
    auto text = record.text(field);
    return std::string(text.begin(), text.end());
}

// Every byte holds its own offset, and since a record has 184 bytes no value repeats. A byte found
// in a result therefore tells where in the record it came from.
UserRecord counting_record()
{
    UserRecord record;
    for (std::size_t i = 0; i < kavusers::record_size; ++i)
        record.bytes[i] = static_cast<std::uint8_t>(i);
    return record;
}

}

// A field's text starts one byte after its length byte, and a length that runs too far is cut at
// the record's end, not at the next field. Name with length 200 starts at 1 and gets 184 - 1 = 183
// bytes; phone with length 255 starts at 103 and gets 184 - 103 = 81.
TEST(UserRecord, TextFieldsAreTheLengthByteWorthOfBytesCutAtTheRecordEnd)
{
    struct Case {
        TextField field;
        std::uint8_t length;
        std::size_t expected_start, expected_size;
    } const cases[] = {
        { TextField::name, 37, 1, 37 },
        { TextField::name, 200, 1, 183 }, // takes in every later field
        { TextField::from, 0, 39, 0 },
        { TextField::from, 30, 39, 30 },
        { TextField::password, 14, 70, 14 },
        { TextField::time, 17, 85, 17 },
        { TextField::phone, 16, 103, 16 },
        { TextField::phone, 255, 103, 81 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field));
        auto record = counting_record();
        // The enumerator's value is the offset of the field's length byte, here used as an index:
        // `from` is 38, so its text starts at 39. Only that byte is overwritten; the text behind
        // it keeps its counting values.
        record.bytes[static_cast<std::size_t>(c.field)] = c.length;
        auto text = record.text(c.field);
        ASSERT_EQ(text.size(), c.expected_size);
        // An empty view has no front(), so the case with length 0 ends at the size check.
        if (c.expected_size > 0) {
            EXPECT_EQ(text.front(), c.expected_start);
            // The same address, not just equal bytes: text() must give a view into the record and
            // no copy.
            EXPECT_EQ(text.data(), record.bytes.data() + c.expected_start);
        }
    }
}

// The level lies in bytes 119 (low) and 120 (high). 0x40, 0x9C is 0x9C40 = 40000, which as a
// signed 16-bit number is 40000 - 65536 = -25536. Zero needs both bytes to be 0: 256 and -32768
// have a low byte of 0 and must not count as zero.
TEST(UserRecord, SecurityIsSigned16BitLowByteFirst)
{
    struct Case {
        std::uint8_t low, high;
        std::int16_t expected;
        bool zero;
    } const cases[] = {
        { 0x00, 0x00, 0, true },
        { 0x14, 0x00, 20, false },
        { 0x00, 0x01, 256, false },
        { 0xFF, 0x7F, 32767, false },
        { 0x00, 0x80, -32768, false },
        { 0x40, 0x9C, -25536, false },
        { 0xFF, 0xFF, -1, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        auto record = User("X").byte(119, c.low).byte(120, c.high).record();
        EXPECT_EQ(record.security(), c.expected);
        EXPECT_EQ(record.security_is_zero(), c.zero);
    }
}

// set_security takes an unsigned level and stores it low byte first: 300 is 0x012C, so 0x2C goes
// to byte 119 and 0x01 to byte 120.
TEST(UserRecord, SetSecurityAndMarkDeletedTouchOnlyTheirBytes)
{
    struct Case {
        std::uint16_t level;
        std::uint8_t low, high;
    } const cases[] = { { 300, 0x2C, 0x01 }, { 0, 0, 0 }, { 65535, 0xFF, 0xFF }, { 256, 0, 1 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.level);
        auto before = counting_record();
        auto after = before;
        after.set_security(c.level);
        after.mark_deleted();
        // All 184 bytes are compared, so a write that strays to a neighbour shows, wherever it
        // lands.
        for (std::size_t i = 0; i < kavusers::record_size; ++i) {
            switch (i) {
            case 119:
                EXPECT_EQ(after.bytes[i], c.low);
                break;
            case 120:
                EXPECT_EQ(after.bytes[i], c.high);
                break;
            // Both bytes belong to the deletion mark. They held 140 and 141 before, so a 1 here
            // can only come from mark_deleted.
            case 140:
            case 141:
                EXPECT_EQ(after.bytes[i], 1);
                break;
            default:
                EXPECT_EQ(after.bytes[i], before.bytes[i]) << "offset " << i;
            }
        }
        EXPECT_TRUE(after.is_deleted());
    }
    EXPECT_FALSE(User("X").record().is_deleted());
    // A mark other than the 1 that mark_deleted writes counts as deleted too.
    EXPECT_TRUE(User("X").deleted(7).record().is_deleted());
}

TEST(RecordFile, ReadsWholeRecordsAndZerosPastTheEnd)
{
    TempDir dir;
    auto first = User("FIRST").from("Town").fill_unused().record();
    auto second = User("SECOND").security(9).fill_unused().record();
    // The second record is cut short after 100 bytes.
    dir.write("USERS.BBS", user_file({ first, second }).substr(0, kavusers::record_size + 100));
    // The files are opened by bare name, so their directory must be the current one before the
    // first open.
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto file = value_of(kavusers::open_user_file(*files, "USERS.BBS"));

    // One record serves for all the reads below. Each read must overwrite what the one before left
    // in it, or old bytes would show up behind the cut and past the end.
    UserRecord record;
    value_of(file->read_record(1, record));
    EXPECT_EQ(record.bytes, first.bytes);
    value_of(file->read_record(2, record));
    EXPECT_EQ(text_of(record, TextField::name), "SECOND");
    // The level 9 was at byte 119, behind the cut at 100, so it too must come back as zero.
    for (std::size_t i = 100; i < kavusers::record_size; ++i)
        EXPECT_EQ(record.bytes[i], 0) << "offset " << i;
    // Reading past the end is no failure, however far out: the record comes back all zeros, and
    // end_of_list() is how a caller sees that the users are over.
    for (kavusers::RecordNumber n : { 3, 4, 1000000 }) {
        value_of(file->read_record(n, record));
        EXPECT_TRUE(record.end_of_list());
        EXPECT_EQ(record.bytes, UserRecord {}.bytes);
    }
}

TEST(RecordFile, WritesInPlaceAndReadsBackThroughItsBuffer)
{
    TempDir dir;
    std::vector<UserRecord> users;
    // Record numbers start at 1 and the vector at 0: users[i] is record i + 1 and has level i, so
    // record 501 has level 500.
    for (int i = 0; i < 1000; ++i)
        users.push_back(User("USER " + std::to_string(i)).security(static_cast<std::uint16_t>(i)));
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto file = std::make_unique<kavusers::RecordFile>(
        value_of(files->open("NEW.BBS", platform::OpenMode::CreateExclusive, 0600)), kavusers::WritePolicy::Through);
    for (std::size_t i = 0; i < users.size(); ++i)
        value_of(file->write_record(i + 1, users[i]));

    UserRecord record;
    // This read comes before the write on purpose: the record is then in the file's buffer, and
    // the write must not leave the old level to be read there.
    value_of(file->read_record(500, record));
    record.set_security(4242);
    value_of(file->write_record(500, record));
    // The neighbour is read first, to show that the write changed record 500 alone, then record
    // 500 itself must give the new level.
    value_of(file->read_record(501, record));
    EXPECT_EQ(record.security(), 500);
    value_of(file->read_record(500, record));
    EXPECT_EQ(record.security(), 4242);
    // Extending a short file: the record after the last one.
    value_of(file->write_record(1001, User("NEW").record()));
    value_of(file->close());

    // Record 500 is index 499. The whole file is compared with the list changed in the same way,
    // so a record written at the wrong place shows as well.
    users[499].set_security(4242);
    users.push_back(User("NEW"));
    EXPECT_EQ(dir.read("NEW.BBS"), user_file(users));
}

// With WritePolicy::Gathered a written record may wait in memory, so the file's contents are only
// looked at after close(), whose own result is checked too.
TEST(RecordFile, GatheredWritesReachTheFileAtClose)
{
    TempDir dir;
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto file = std::make_unique<kavusers::RecordFile>(
        value_of(files->open("NEW.BBS", platform::OpenMode::CreateExclusive, 0600)), kavusers::WritePolicy::Gathered);
    std::vector<UserRecord> users;
    for (int i = 1; i <= 2000; ++i) {
        users.push_back(User("U" + std::to_string(i)));
        value_of(file->write_record(static_cast<kavusers::RecordNumber>(i), users.back()));
    }
    value_of(file->close());
    EXPECT_EQ(dir.read("NEW.BBS"), user_file(users));
}

TEST(RecordCopier, CopiesWhatWasReadWhereverTheReadBufferIsFilledAgain)
{
    // Two fillings of the read buffer and some: every run that a copy holds
    // when the buffer is filled again must be written from the old contents.
    constexpr std::size_t count = 2 * platform::record_buffer_records + 10;
    std::vector<UserRecord> users;
    // The levels go 1, 2, 0 and round again, so dropping level zero takes out every third record
    // and leaves runs of two to copy.
    for (std::size_t i = 1; i <= count; ++i)
        users.push_back(User("USER " + std::to_string(i)).security(static_cast<std::uint16_t>(i % 3)));
    auto whole = user_file(users);
    std::vector<UserRecord> kept;
    for (auto const& user : users) {
        if (!user.security_is_zero())
            kept.push_back(user);
    }
    auto changed = users;
    // Index record_buffer_records - 1 is the last record of the first buffer filling. Writing a
    // changed one there ends a run just where the buffer is about to be filled again.
    changed[platform::record_buffer_records - 1] = User("CHANGED").security(7);
    // The last record keeps 184 - 50 = 134 bytes. KeptShort must copy just those; FilledUp must
    // add the 50 zeros that make it whole.
    auto cut = whole.substr(0, whole.size() - 50);
    auto filled_up = cut + std::string(50, '\0');

    enum class Pass { Copy, DropLevelZero, ChangeLastBuffered };
    struct Case {
        const char* what;
        std::string from;
        Pass pass;
        kavusers::ShortRecord short_record;
        std::string expected;
    } const cases[] = {
        { "every record", whole, Pass::Copy, kavusers::ShortRecord::KeptShort, whole },
        { "runs broken by dropped records", whole, Pass::DropLevelZero, kavusers::ShortRecord::KeptShort,
            user_file(kept) },
        { "a record written between runs", whole, Pass::ChangeLastBuffered, kavusers::ShortRecord::KeptShort,
            user_file(changed) },
        { "a last record cut short, kept short", cut, Pass::Copy, kavusers::ShortRecord::KeptShort, cut },
        { "a last record cut short, filled up", cut, Pass::Copy, kavusers::ShortRecord::FilledUp, filled_up },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("FROM.BBS", c.from);
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        auto from = value_of(kavusers::open_user_file(*files, "FROM.BBS"));
        auto to = std::make_unique<kavusers::RecordFile>(
            value_of(files->open("TO.BBS", platform::OpenMode::CreateExclusive, 0600)), kavusers::WritePolicy::Gathered);
        kavusers::RecordCopier copier(*from, *to, c.short_record);
        // Counts the records written, apart from n, which counts those read. The two part at the
        // first dropped record, and the new file must have no gap there.
        kavusers::RecordNumber written = 0;
        for (kavusers::RecordNumber n = 1;; ++n) {
            auto read = copier.read_in_place(n);
            ASSERT_FALSE(read.failed()) << read.failure().text().view();
            // A view into the read buffer, good only until the buffer is filled again, so it is
            // used up within this round of the loop.
            auto record = read.release_value();
            if (record.end_of_list())
                break;
            if (c.pass == Pass::DropLevelZero && record.security_is_zero())
                continue;
            // The new bytes are not in the read buffer, so this record goes through write(). It
            // must still land between the run before it and the run after it.
            if (c.pass == Pass::ChangeLastBuffered && n == platform::record_buffer_records)
                value_of(copier.write(++written, changed[n - 1]));
            else
                value_of(copier.copy(n, record, ++written));
        }
        // The copier may still hold the last run; it has to be flushed into the new file before
        // that file is closed.
        value_of(copier.flush());
        value_of(to->close());
        // Compares with EXPECT_TRUE and prints the size alone, since EXPECT_EQ would print both
        // files in full when they differ.
        EXPECT_TRUE(dir.read("TO.BBS") == c.expected) << dir.read("TO.BBS").size() << " bytes";
    }
}

namespace {

// Keeps one view of a record; told to let go, it notes the name the view
// still shows.
struct OneViewKeeper final : kavusers::RecordKeeper {
    kavusers::RecordView view { nullptr };
    std::vector<std::string> names_let_go;

    // The view is stored before the keeper registers with the record's place, as let_go() reads
    // through it. A failed ASSERT returns from here, so a view without a place is never
    // registered.
    void keep(kavusers::RecordView kept)
    {
        ASSERT_NE(kept.place(), nullptr);
        view = kept;
        kept.place()->kept_by(*this);
    }
    // Reads the name at the moment of the call. Had the buffer been changed first, the list would
    // hold the wrong name, so the names prove the order as well as the call.
    void let_go() override
    {
        auto name = view.text(TextField::name);
        names_let_go.emplace_back(name.begin(), name.end());
    }
};

}

// Each case keeps one record and then does one thing to the file. Reading from record 1 fills the
// buffer with records 1 to `buffered`, so record `buffered` can still be read without a refill and
// `buffered` + 1 cannot.
TEST(RecordFile, AKeeperOfARecordInItsBufferLetsGoBeforeTheBytesChangeOrGo)
{
    constexpr auto buffered = platform::record_buffer_records;
    std::vector<UserRecord> users;
    for (std::size_t i = 1; i <= 2 * buffered; ++i)
        users.push_back(User("USER " + std::to_string(i)));
    enum class Then { ReadInBuffer, ReadPastBuffer, WriteOverIt, CloseAndEnd, KeptElsewhere };
    struct Case {
        const char* what;
        kavusers::RecordNumber kept;
        Then then;
        bool told;
    } const cases[] = {
        { "another record in the buffer", 1, Then::ReadInBuffer, false },
        { "a record past the buffer", 1, Then::ReadPastBuffer, true },
        { "a record before the buffer", 2 * buffered, Then::ReadPastBuffer, true },
        { "a write over the kept record", 2, Then::WriteOverIt, true },
        { "the file's end", 3, Then::CloseAndEnd, true },
        { "another keeper", 4, Then::KeptElsewhere, true },
    };
    // A failed read gives an empty view, which keep() then refuses, as a lambda that returns a
    // value cannot use ASSERT.
    auto in_place = [](kavusers::RecordFile& file, kavusers::RecordNumber n) {
        auto read = file.read_in_place(n);
        EXPECT_FALSE(read.failed());
        return read.failed() ? kavusers::RecordView(nullptr) : read.release_value();
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        // Declared before the file so that they outlive it: the file calls its keeper when it
        // ends.
        OneViewKeeper keeper, other;
        auto file = std::make_unique<kavusers::RecordFile>(value_of(files->open("USERS.BBS",
                                                               platform::OpenMode::CreateExclusive, 0600)),
            kavusers::WritePolicy::Through);
        for (std::size_t i = 0; i < users.size(); ++i)
            value_of(file->write_record(i + 1, users[i]));
        keeper.keep(in_place(*file, c.kept));
        switch (c.then) {
        case Then::ReadInBuffer:
            in_place(*file, c.kept == 1 ? buffered : 1);
            break;
        case Then::ReadPastBuffer:
            in_place(*file, c.kept == 1 ? buffered + 1 : 1);
            break;
        case Then::WriteOverIt:
            value_of(file->write_record(c.kept, User("CHANGED").record()));
            break;
        case Then::CloseAndEnd:
            value_of(file->close());
            file.reset();
            break;
        // A place has one keeper at a time: when the second registers, the first must be told to
        // let go, though the bytes stay as they are.
        case Then::KeptElsewhere:
            other.keep(in_place(*file, c.kept));
            break;
        }
        EXPECT_EQ(keeper.names_let_go.size(), c.told ? 1u : 0u);
        // Told once in all, while the bytes are still the kept record's.
        file.reset();
        // Every case ends with exactly one name. Where the step itself told nobody, the file's end
        // did; where it had, the end must not tell the keeper again, which would add a second
        // name.
        EXPECT_EQ(keeper.names_let_go, std::vector<std::string> { "USER " + std::to_string(c.kept) });
    }
}

TEST(RecordFile, UserFileOpensForReadingOnlyAndRefusesEveryWrite)
{
    // Even a file everyone may write: the program never writes one in place.
    TempDir dir;
    auto users = user_file({ User("ONLY").security(3) });
    dir.write("USERS.BBS", users);
    // With these permissions the system would allow a write, so the refusal below comes from how
    // open_user_file opens the file.
    std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0666));
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto file = value_of(kavusers::open_user_file(*files, "USERS.BBS"));
    UserRecord record;
    // read_record gives the number of bytes that came from the file: 184 for a whole record, 0
    // past the end.
    EXPECT_EQ(value_of(file->read_record(1, record)), kavusers::record_size);
    EXPECT_EQ(record.security(), 3);
    EXPECT_EQ(value_of(file->read_record(2, record)), 0u);
    EXPECT_FAILURE(file->write_record(1, record), platform::ErrorNumber::PermissionDenied);
    value_of(file->close());
    EXPECT_EQ(dir.read("USERS.BBS"), users);
}

namespace {

// Copies FROM (from offset 100) into a new TO (at offset 50) with a stop
// asked for at the `stop_at`-th look (never when negative).
struct CopyOutcome {
    // True only for a failure that is a stop. Any other failure leaves it false and shows in the
    // copied bytes.
    bool interrupted;
    std::string copied;
};

CopyOutcome copy_rest_of(const TempDir& dir, int stop_at)
{
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    auto from = value_of(files->open("FROM", platform::OpenMode::ReadOnly));
    // CreateExclusive refuses a name that exists, and the tests call this several times in one
    // directory. Removing a file that is not there is no error.
    std::filesystem::remove(dir.file("TO"));
    auto to = value_of(files->open("TO", platform::OpenMode::CreateExclusive));
    ScriptedInterrupts stop;
    stop.checks_before_request = stop_at;
    // Byte 100 of FROM goes to byte 50 of TO. The 50 bytes before it are never written and read
    // back as zeros.
    auto copied = kavusers::copy_rest(*from, 100, *to, 50, stop);
    value_of(to->close());
    return { copied.failed() && copied.failure().is_interruption(), dir.read("TO") };
}

}

// From offset 100 there are three blocks and 900 bytes left, so four blocks are copied and a stop
// can come at looks 0 to 3.
TEST(CopyRest, CopiesEveryByteAndLooksForAStopBeforeEachBlock)
{
    TempDir dir;
    std::string bytes(3 * platform::copy_block_bytes + 1000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a block taken
    // from the wrong place does not look right by chance.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    dir.write("FROM", bytes);
    auto whole = copy_rest_of(dir, -1);
    EXPECT_FALSE(whole.interrupted);
    EXPECT_TRUE(whole.copied == std::string(50, '\0') + bytes.substr(100));
    for (int blocks = 0; blocks < 4; ++blocks) {
        SCOPED_TRACE(blocks);
        auto stopped = copy_rest_of(dir, blocks);
        EXPECT_TRUE(stopped.interrupted);
        // A stop at the first look leaves TO empty, without even the gap of 50 bytes; after that
        // each look has one more full block behind it.
        auto length = blocks == 0 ? 0 : 50 + blocks * platform::copy_block_bytes;
        EXPECT_TRUE(stopped.copied == whole.copied.substr(0, length)) << stopped.copied.size();
    }
}

#ifndef _WIN32
// FROM is 64 MiB long with data only at its start and at 40 MiB. The "AAAA" lies before offset 100
// and is not copied, so "BBBB" is the only data in the copy, at 40 MiB - 100 + 50. The hole after
// it must still count in the length: 64 MiB - 50.
TEST(CopyRest, HolesStayHolesAndTheCopyKeepsTheLength)
{
    TempDir dir;
    constexpr std::uintmax_t size = 64u << 20;
    dir.write("FROM", "AAAA");
    std::filesystem::resize_file(dir.file("FROM"), size);
    {
        // Opened for reading and writing, since writing alone would empty the file. The block
        // around it closes the stream, so the bytes are in the file before the copy starts.
        std::fstream file(dir.file("FROM"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(40 << 20);
        file << "BBBB";
    }
    auto copy = copy_rest_of(dir, -1);
    EXPECT_FALSE(copy.interrupted);
    ASSERT_EQ(copy.copied.size(), size - 50);
    EXPECT_EQ(copy.copied.substr((40 << 20) - 50, 4), "BBBB");
    EXPECT_EQ(copy.copied.find_first_not_of('\0'), (40u << 20) - 50);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("TO").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. A copy with its holes written out would take nearly 64
    // MiB; the limit of 8 MiB leaves room for how a file system allocates.
    EXPECT_LT(st.st_blocks * 512, 8 << 20);
}
#endif

TEST(ReadMostlyFrom, ReadsGiveTheCopysBytesWhereverTheyStartAndEnd)
{
    // A copy that differs from the original in records 1, 2, 40 and 41 (two
    // pairs side by side) and 100, the last; reads of every kind of range
    // must give the copy's bytes, the changed ones from the copy.
    TempDir dir;
    std::vector<UserRecord> original;
    for (int i = 0; i < 100; ++i)
        original.push_back(User("USER " + std::to_string(i)).security(static_cast<std::uint16_t>(i)).fill_unused());
    auto changed = original;
    // Every byte of a changed record differs, so that a byte read from the
    // wrong file shows.
    for (std::size_t n : { 1, 2, 40, 41, 100 }) {
        for (auto& byte : changed[n - 1].bytes)
            byte = static_cast<std::uint8_t>(~byte);
    }
    auto copy_bytes = user_file(changed);
    dir.write("ORIGINAL", user_file(original));
    dir.write("COPY", copy_bytes);
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    // Handed over by reference below, while the copy and the list are moved in, so it must outlive
    // `file`; being declared first, it does.
    auto source = value_of(files->open("ORIGINAL", platform::OpenMode::ReadOnly));
    auto list = std::make_unique<kavusers::ChangedRecords>();
    for (kavusers::RecordNumber n : { 1, 2, 40, 41, 100 })
        list->add(n);
    auto file = kavusers::read_mostly_from(
        value_of(files->open("COPY", platform::OpenMode::ReadOnly)), *source, std::move(list));

    constexpr std::size_t size = kavusers::record_size;
    // The fourth range starts at byte 100 of record 39 and takes 84 bytes of it, all of records 40
    // and 41, and 100 bytes of record 42: 552 in all, from original, copy and original again. The
    // seventh asks for 1000 bytes where 184 - 120 = 64 are left and must get just those.
    struct Range {
        std::uint64_t offset;
        std::size_t length;
    } const ranges[] = {
        { 0, copy_bytes.size() },          // everything at once
        { 0, 10 },                         // the start of a changed record
        { size - 7, 20 },                  // across the end of one changed record into the next
        { 38 * size + 100, 3 * size },     // an unchanged record's end, two changed ones, a bit more
        { 41 * size, size },               // the unchanged record after them, exactly
        { 41 * size - 1, 2 },              // a changed record's last byte and the next one's first
        { 99 * size + 120, 1000 },         // past the end of the file
        { copy_bytes.size(), 10 },         // at the end
    };
    for (auto const& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.offset << " +" << r.length);
        std::vector<std::uint8_t> got(r.length);
        auto read = value_of(file->read_at(r.offset, got));
        // substr throws for a start beyond the end, so the offset is held to the size; a start
        // exactly at the end gives an empty string, which stands for a read of 0 bytes.
        auto expected = copy_bytes.substr(std::min<std::size_t>(r.offset, copy_bytes.size()), r.length);
        // Stops here on a wrong count, as the next line uses it to mark how much of the buffer was
        // filled.
        ASSERT_EQ(read, expected.size());
        EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(read)), expected);
    }
}

#pragma once

#include "platform/buffers.hpp"
#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/out_of_line.hpp"
#include "target_traits.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kavusers {

inline constexpr std::size_t record_size = 184;

// Offset of each text field's length byte; its text follows it.
enum class TextField : std::size_t {
    name = 0,
    from = 38,
    password = 69,
    time = 84,
    phone = 102,
};

inline constexpr std::size_t security_low_offset = 119;
inline constexpr std::size_t security_high_offset = 120;
inline constexpr std::size_t delete_mark_offset = 140;
inline constexpr std::size_t deleted_offset = 141;

class RecordPlace;

// Keeps views of records past the call that handed them over (the console's
// deferred drawing keeps a panel's record until the panel is drawn). It may
// keep them only while they lie in a RecordPlace, which tells it to let go
// of them before their bytes change or go.
class RecordKeeper {
public:
    // Stops using every view it keeps.
    virtual void let_go() = 0;

protected:
    RecordKeeper() = default;
    ~RecordKeeper() = default;
    RecordKeeper(const RecordKeeper&) = default;
    RecordKeeper& operator=(const RecordKeeper&) = default;
};

// Bytes of records that their owner (a RecordFile's read buffer) changes or
// frees only after telling the one keeper of views of them.
class RecordPlace {
public:
    // Where no record is ever kept past the call, nothing needs telling.
    static constexpr bool tells = platform::deferred_panels > 0;

    RecordPlace() = default;
    ~RecordPlace() { before_change(); }
    RecordPlace(const RecordPlace&) = delete;
    RecordPlace& operator=(const RecordPlace&) = delete;

    // `keeper` keeps views of these bytes from now on; one that kept them
    // before lets go first.
    void kept_by(RecordKeeper& keeper)
    {
        if (m_keeper != &keeper) {
            before_change();
            m_keeper = &keeper;
        }
    }
    // `keeper`, which is going, keeps nothing from here any more.
    void forget(const RecordKeeper& keeper)
    {
        if (m_keeper == &keeper)
            m_keeper = nullptr;
    }
    // The bytes are about to change or go.
    void before_change()
    {
        if constexpr (tells) {
            if (m_keeper != nullptr)
                std::exchange(m_keeper, nullptr)->let_go();
        }
    }

private:
    RecordKeeper* m_keeper = nullptr;
};

// The 184 bytes of a record where they lie (a read buffer, a UserRecord),
// taken apart without copying them. The bytes must outlive the view; where
// they lie in a RecordPlace, a RecordKeeper may keep the view past the call
// that handed it over.
class RecordView {
public:
    explicit constexpr RecordView(const std::uint8_t* bytes, RecordPlace* place = nullptr)
        : m_bytes(bytes)
        , m_place(place)
    {
    }

    const std::uint8_t* data() const { return m_bytes; }
    // Null: bytes that may change as soon as the call that took the view
    // returns.
    RecordPlace* place() const { return m_place; }
    std::uint8_t operator[](std::size_t offset) const { return m_bytes[offset]; }

    // The list of users ends at the first record whose name length is 0.
    bool end_of_list() const { return m_bytes[0] == 0; }
    // The length byte's worth of text, cut off at the end of the record: a
    // damaged length byte takes in the following fields, never more.
    std::span<const std::uint8_t> text(TextField field) const
    {
        auto offset = static_cast<std::size_t>(field);
        std::size_t start = offset + 1;
        std::size_t length = m_bytes[offset];
        if (length > record_size - start)
            length = record_size - start;
        return { m_bytes + start, length };
    }
    // Both bytes as a signed 16-bit number, as the screen and export show it.
    std::int16_t security() const
    {
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(m_bytes[security_low_offset] | (m_bytes[security_high_offset] << 8)));
    }
    bool security_is_zero() const { return m_bytes[security_low_offset] == 0 && m_bytes[security_high_offset] == 0; }
    bool is_deleted() const { return m_bytes[deleted_offset] != 0; }

private:
    // Where no place tells anything, a view is only its bytes.
    struct NoPlace {
        constexpr NoPlace(RecordPlace*) { }
        constexpr operator RecordPlace*() const { return nullptr; }
    };

    const std::uint8_t* m_bytes;
    [[no_unique_address]] std::conditional_t<RecordPlace::tells, RecordPlace*, NoPlace> m_place;
};

// One record of the user file. Every byte the program does not interpret
// travels unchanged.
struct UserRecord {
    std::array<std::uint8_t, record_size> bytes {};

    UserRecord() = default;
    explicit UserRecord(RecordView view);

    RecordView view() const { return RecordView(bytes.data()); }
    operator RecordView() const { return view(); }

    bool end_of_list() const { return view().end_of_list(); }
    std::span<const std::uint8_t> text(TextField field) const { return view().text(field); }
    std::int16_t security() const { return view().security(); }
    bool security_is_zero() const { return view().security_is_zero(); }
    void set_security(std::uint16_t level);
    void mark_deleted();
    bool is_deleted() const { return view().is_deleted(); }
};

// Record numbers start at 1 and are exact 64-bit counts, so a pass over any
// user file ends.
using RecordNumber = std::uint64_t;

enum class WritePolicy {
    // Each record goes to the file as it is written.
    Through,
    // Records written one after another are gathered and written in large
    // pieces; flush() or close() writes the rest. For a new file that is
    // flushed before it is used: each piece's write-out to the disk starts
    // as soon as it is written.
    Gathered,
};

// A file of 184-byte records behind a read buffer, so a pass over a large file
// costs a few large reads instead of one call per record. The buffers are of
// fixed size, a constant of the platform; the object is large, so it lives on
// the heap.
class RecordFile {
public:
    RecordFile(std::unique_ptr<platform::File> file, WritePolicy policy);
    ~RecordFile();

    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Fills `record` with record n. At or past the end of the file the missing
    // bytes read as 0, which is not a failure. Gives the number of bytes the
    // file held (fewer than a record only where the file ends).
    platform::Result<std::size_t> read_record(RecordNumber n, UserRecord& record);
    // Record n as read_record gives it, where it lies in the read buffer. The
    // view stays valid and unchanged until a read_in_place of a record that is
    // not buffered(), a write_record or the file's end, whichever comes
    // first; a RecordKeeper that keeps it is told before then.
    platform::Result<RecordView> read_in_place(RecordNumber n)
    {
        if (buffered(n))
            return RecordView(in_buffer(n), &m_place);
        return read_into_buffer(n);
    }
    // True when record n is in the read buffer whole, so that reading it
    // reads nothing from the file. A 64-bit comparison, asked in many places.
    KAVUSERS_OUT_OF_LINE bool buffered(RecordNumber n) const { return n - m_buffered_first < m_buffered_records; }
    // The number of bytes of record n that the file held when it was last
    // read (fewer than a record only where the file ends).
    std::size_t held_bytes(RecordNumber n) const;
    // Records first .. first + count - 1 where they lie in the read buffer;
    // all of them must be buffered().
    std::span<const std::uint8_t> buffered_records(RecordNumber first, std::size_t count) const
    {
        return { in_buffer(first), count * record_size };
    }
    // Writes record n, or only its first `length` bytes (for a record that
    // the end of a file cuts short); at or past the end of the file it
    // extends it.
    platform::Result<void> write_record(RecordNumber n, RecordView record, std::size_t length = record_size);
    // Writes whole records from `first` on, as many as `bytes` holds; a large
    // run goes to the file straight from where it lies.
    platform::Result<void> write_records(RecordNumber first, std::span<const std::uint8_t> bytes);
    // Writes out gathered records and forces the file to the disk.
    platform::Result<void> flush_to_disk();
    // Writes out gathered records and closes, reporting every error.
    platform::Result<void> close();

    platform::File& file() { return *m_file; }
    // Writes out gathered records and hands the open file on.
    platform::Result<std::unique_ptr<platform::File>> release();

private:
    platform::Result<RecordView> read_into_buffer(RecordNumber n);
    const std::uint8_t* in_buffer(RecordNumber n) const
    {
        return m_read_buffer.data() + static_cast<std::size_t>(n - m_buffered_first) * record_size;
    }
    // A write of records first .. first + count - 1 makes what the read
    // buffer holds of them untrue.
    void forget_read(RecordNumber first, std::size_t count);

    static constexpr std::size_t buffer_bytes = platform::record_buffer_records * record_size;

    std::unique_ptr<platform::File> m_file;
    WritePolicy m_policy;
    // Left uninitialised: only the part that holds bytes is ever read.
    std::array<std::uint8_t, buffer_bytes> m_read_buffer;
    std::size_t m_read_length = 0;
    // The whole records in the read buffer, by number: records
    // m_buffered_first .. m_buffered_first + m_buffered_records - 1.
    RecordNumber m_buffered_first = 1;
    std::size_t m_buffered_records = 0;
    UserRecord m_short_record;     // a record cut short by the end of the file, filled up with 0
    platform::GatheringBuffer<buffer_bytes> m_gathered { *m_file };
    // The read buffer and the short record; last, so that a keeper lets go
    // of them before they go.
    RecordPlace m_place;
};

// What a copy makes of a record that the end of the file it is read from
// cuts short.
enum class ShortRecord {
    KeptShort, // as many bytes as the file held
    FilledUp,  // a whole record, the missing bytes 0
};

// Copies records of one file into another, whole records from the read
// buffer of `from` in runs, each run written from where it lies instead of
// record by record. Records that follow on in both files join the run; any
// other starts a new one. While it copies, `from` is read and `to` written
// only through the copier, which writes the run before `from` reads outside
// its buffer and before anything else goes into `to`; flush() writes the
// last run.
class RecordCopier {
public:
    RecordCopier(RecordFile& from, RecordFile& to, ShortRecord short_record)
        : m_from(from)
        , m_to(to)
        , m_short_record(short_record)
    {
    }
    // Whether record n of `from` is in its read buffer.
    bool buffered(RecordNumber n) const { return m_from.buffered(n); }
    // Record n of `from`, as RecordFile::read_in_place gives it.
    platform::Result<RecordView> read_in_place(RecordNumber n)
    {
        if (!m_from.buffered(n))
            TRY(flush());
        return m_from.read_in_place(n);
    }
    // Record from_n of `from`, `record` as read_in_place gave it, becomes
    // record to_n of `to`.
    platform::Result<void> copy(RecordNumber from_n, RecordView record, RecordNumber to_n)
    {
        if (!copies_runs || !m_from.buffered(from_n)) {
            auto length = m_short_record == ShortRecord::KeptShort ? m_from.held_bytes(from_n) : record_size;
            return write(to_n, record, length);
        }
        if (m_count != 0 && (from_n != m_from_first + m_count || to_n != m_to_first + m_count))
            TRY(flush());
        if (m_count == 0) {
            m_from_first = from_n;
            m_to_first = to_n;
        }
        ++m_count;
        return {};
    }
    // Any other record of `to`, as RecordFile::write_record writes it.
    platform::Result<void> write(RecordNumber to_n, RecordView record, std::size_t length = record_size)
    {
        TRY(flush());
        return m_to.write_record(to_n, record, length);
    }
    platform::Result<void> flush();

private:
    // A buffer of a few records gives short runs: not worth the code.
    static constexpr bool copies_runs = platform::record_buffer_records >= 64;

    RecordFile& m_from;
    RecordFile& m_to;
    ShortRecord m_short_record;
    RecordNumber m_from_first = 0;
    RecordNumber m_to_first = 0;
    std::size_t m_count = 0;
};

// The records a change pass wrote into a clone of the user file, by number
// in the order written (each once, in ascending order), while there are few
// enough to list.
class ChangedRecords {
public:
    void add(RecordNumber n)
    {
        if (m_count < m_numbers.size())
            m_numbers[m_count] = n;
        ++m_count;
    }
    bool all_listed() const { return m_count <= m_numbers.size(); }
    std::span<const RecordNumber> listed() const { return { m_numbers.data(), std::min(m_count, m_numbers.size()) }; }

private:
    std::array<RecordNumber, 4096> m_numbers;
    std::size_t m_count = 0;
};

// Whether the change pass's copy is a clone of the user file, and then the
// records it wrote into it (on the heap, once there is a clone). Where files
// share no blocks no copy is a clone: ClonedChanges<false> holds nothing.
template<bool clones = platform::files_share_blocks>
class ClonedChanges {
public:
    // The copy is a clone: the records written into it are listed from now on.
    void start() { m_changes = std::make_unique<ChangedRecords>(); }
    bool started() const { return m_changes != nullptr; }
    void add(RecordNumber n) { m_changes->add(n); }
    // The list, if any; none from then on.
    std::unique_ptr<ChangedRecords> take() { return std::move(m_changes); }

private:
    std::unique_ptr<ChangedRecords> m_changes;
};

template<>
class ClonedChanges<false> {
public:
    // Declared only: a call that `if constexpr` does not leave out fails to link.
    void start();
    static constexpr bool started() { return false; }
    void add(RecordNumber) { }
    std::unique_ptr<ChangedRecords> take() { return nullptr; }
};

// `copy`, a clone of `original` that differs from it only in the `changed`
// records (and is as long), read from `original` but for those: a clone is
// a file of its own whose bytes the system has not read, so reading it
// whole would go to the disk, where the original is in memory from the
// pass that read it. Everything else is `copy`'s. `original` must stay open
// while the result is read. Only where files share blocks (hosted/): a
// system without clones links no call of it.
std::unique_ptr<platform::File> read_mostly_from(
    std::unique_ptr<platform::File> copy, platform::File& original, std::unique_ptr<ChangedRecords> changed);

// Opens an existing file of user records for reading (ReadOnly, or
// ReadToReplace for the one an update replaces); the program never writes a
// user file in place.
platform::Result<std::unique_ptr<RecordFile>> open_user_file(
    platform::Files& files, std::string_view name, platform::OpenMode mode = platform::OpenMode::ReadOnly);

// Copies `from` from `from_offset` to its end into `to` at `to_offset` on, in
// large pieces (a block of a platform constant's size, held only for the
// copy); nothing when `from` ends before `from_offset`. Holes in `from` stay
// holes where the system tells of them (only a hole at the very end costs
// its last byte, which gives the copy its length); `to` must be new. Stops
// (Failure::interruption()) before any block once `stop` was requested, so
// that a huge file ends the run as soon as it is asked to.
platform::Result<void> copy_rest(platform::File& from, std::uint64_t from_offset, platform::File& to,
    std::uint64_t to_offset, const platform::Interrupts& stop);

}

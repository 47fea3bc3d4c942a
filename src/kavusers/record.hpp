#pragma once

#include "platform/buffers.hpp"
#include "platform/files.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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

// One record of the user file. Every byte the program does not interpret
// travels unchanged.
struct UserRecord {
    std::array<std::uint8_t, record_size> bytes {};

    // The list of users ends at the first record whose name length is 0.
    bool end_of_list() const { return bytes[0] == 0; }
    // The length byte's worth of text, cut off at the end of the record: a
    // damaged length byte takes in the following fields, never more.
    std::span<const std::uint8_t> text(TextField field) const;
    // Both bytes as a signed 16-bit number, as the screen and export show it.
    std::int16_t security() const;
    bool security_is_zero() const { return bytes[security_low_offset] == 0 && bytes[security_high_offset] == 0; }
    void set_security(std::uint16_t level);
    void mark_deleted();
    bool is_deleted() const { return bytes[deleted_offset] != 0; }
};

// Record numbers start at 1 and are exact 64-bit counts, so a pass over any
// user file ends.
using RecordNumber = std::uint64_t;

enum class WritePolicy {
    // Each record goes to the file as it is written: the change pass writes a
    // changed record back before it reads the next.
    Through,
    // Records written one after another are gathered and written in large
    // pieces; flush() or close() writes the rest.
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
    // Writes record n, or only its first `length` bytes (for a record that
    // the end of a file cuts short); at or past the end of the file it
    // extends it.
    platform::Result<void> write_record(RecordNumber n, const UserRecord& record, std::size_t length = record_size);
    // Writes out gathered records and forces the file to the disk.
    platform::Result<void> flush_to_disk();
    // Writes out gathered records and closes, reporting every error.
    platform::Result<void> close();

    platform::File& file() { return *m_file; }

private:
    platform::Result<void> write_gathered();

    static constexpr std::size_t buffer_bytes = platform::record_buffer_records * record_size;

    std::unique_ptr<platform::File> m_file;
    WritePolicy m_policy;
    // Left uninitialised: only the part that holds bytes is ever read.
    std::array<std::uint8_t, buffer_bytes> m_read_buffer;
    std::size_t m_read_length = 0;
    std::uint64_t m_read_start = 0; // file offset of m_read_buffer[0]
    std::array<std::uint8_t, buffer_bytes> m_write_buffer;
    std::size_t m_write_length = 0;
    std::uint64_t m_write_start = 0;
};

// Opens an existing file of user records for reading; the program never
// writes a user file in place.
platform::Result<std::unique_ptr<RecordFile>> open_user_file(platform::Files& files, std::string_view name);

// Copies `from` from `from_offset` to its end into `to` at `to_offset` on, in
// large pieces (a block of a platform constant's size, held only for the
// copy); nothing when `from` ends before `from_offset`.
platform::Result<void> copy_rest(
    platform::File& from, std::uint64_t from_offset, platform::File& to, std::uint64_t to_offset);

}

#pragma once

#include "platform/buffers.hpp"
#include "platform/out_of_line.hpp"
#include "platform/result.hpp"

// What the system built for tells of files beyond what every system does
// (FileStamp, FileAccess): src/platform/hosted/ or src/platform/dos/, by
// include path.
#include "file_status.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

// Every operation below either does all of its work or returns the
// platform::Failure that stopped it.
//
// Names are the program's DOS names of files in the current directory (upper
// case), matched without regard to the case of the letters A to Z, as DOS
// does: a file of exactly that name wins, else the one file whose name differs
// from it only in case. Two or more such files and none of exactly that name
// make the name unusable: every operation on it fails (no guess is made). A
// name that matches nothing is created in the case that name_new_files_like()
// chose (the name as given until then). A file that open(CreateExclusive)
// made is, for remove() and as rename()'s `from`, found again by the name it
// was made for while it is still the file made, whatever names in other
// cases the directory holds meanwhile.
//
// Where the system has symbolic links, a link at a name is followed only
// when link_trusted() (file_names.hpp) trusts every link of its chain; any
// other makes the name unusable as well (its failure says so), except as the
// target of rename(), which replaces the link itself.

struct FileStatus {
    bool exists = false;
    bool is_regular = false;
    bool is_symlink = false;
    std::uint32_t permission_bits = 0; // the 07777 part of the mode
    std::uint32_t owner_id = 0;
    std::uint32_t group_id = 0;
    // This process may write the file, and the file is not marked as one to
    // leave alone: a file so marked counts as read-only for every caller, a
    // privileged one too.
    bool may_write = false;
    std::uint64_t size_bytes = 0;
    // Which file this is and how it last changed, in the system's own shape
    // (file_status.hpp).
    [[no_unique_address]] FileStamp stamp;
};

// The same file (or missing both times), changed or not.
inline bool same_identity(const FileStatus& before, const FileStatus& now)
{
    return before.exists == now.exists && same_file_number(before.stamp, now.stamp);
}

// No write to the file since `before` was taken: what a rename of the file
// or over it leaves as it was.
inline bool same_writes(const FileStatus& before, const FileStatus& now)
{
    return same_modification(before.stamp, now.stamp) && before.size_bytes == now.size_bytes;
}

// The same file, unchanged since `before` was taken (or missing both times).
inline bool same_file(const FileStatus& before, const FileStatus& now)
{
    return same_modification(before.stamp, now.stamp) && same_change(before.stamp, now.stamp)
        && same_identity(before, now) && before.size_bytes == now.size_bytes;
}

// Where a file's bytes are stored from some offset on: a file with holes
// reads as zeros between them but stores nothing there.
struct DataExtent {
    std::uint64_t start = 0; // the first stored byte at or after the offset (the file's size: none)
    std::uint64_t end = 0;   // the end of the stored bytes that start there
};

enum class OpenMode {
    // An existing file, for reading only.
    ReadOnly,
    // The same for a file the run means to replace: where the system can,
    // no other program may open it for writing while it stays open, and one
    // that holds it open for writing already shows in others_hold_open().
    ReadToReplace,
    // Created with the given permission bits (less those the system keeps
    // from new files) if missing; emptied if present, keeping its own.
    CreateOrTruncate,
    // A new file with exactly the given permission bits. Fails if anything of
    // that name exists, a symbolic link included.
    CreateExclusive,
};

enum class OthersOpen : std::uint8_t { No, Yes, Unknown };

class File {
public:
    virtual ~File() = default; // closes quietly; call close() to hear about errors

    // Reads up to buffer.size() bytes at offset; fewer only at the end of the file.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    // Writes every byte at offset or fails (a short write is a failure: disk full).
    virtual Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Forces written data to the disk.
    virtual Result<void> sync() = 0;
    // A hint for a file that is to be flushed: the system may start writing
    // these bytes, just written, to the disk now, so that sync() waits less.
    // Best effort: nothing is reported, and a file layer without such a
    // thing does nothing.
    virtual void start_write_out(std::uint64_t offset, std::uint64_t length)
    {
        (void)offset;
        (void)length;
    }
    // Closes the file; a second close does nothing.
    virtual Result<void> close() = 0;
    virtual bool writable() const = 0;
    virtual std::string_view name() const = 0;
    // Describes the open file, may_write included: what the run uses of a
    // file it read comes from here, never from its name, which may stand
    // for another file by now.
    virtual Result<FileStatus> status() = 0;
    // The stored bytes from `offset` on, so that a copy keeps holes holes.
    // A system that cannot tell stores everything: the rest of the file.
    virtual Result<DataExtent> data_extent(std::uint64_t offset)
    {
        return DataExtent { offset, UINT64_MAX };
    }
    // Whether another program holds the file open (a BBS node may keep the
    // user file open for a caller's whole session), as far as the system
    // tells without waiting; Unknown where it cannot.
    virtual OthersOpen others_hold_open() { return OthersOpen::Unknown; }

    // What only some systems' files can do (owners and access lists, shared
    // blocks): from the same folder as file_status.hpp.
#include "file_operations.inc"
};


enum class LockState {
    Held,          // this process holds it until the file is closed
    HeldElsewhere, // another process holds it; nothing was waited for
    Unsupported,   // the file system keeps no locks: the file is open, unlocked
};

struct LockedFile {
    std::unique_ptr<File> file;
    LockState state = LockState::Held;

    // Why the lock could not be had, in the system's words, when Unsupported;
    // when HeldElsewhere, who holds it where the system tells ("process 812
    // (kavusers) of user bbs"), else empty.
    std::string_view reason() const { return std::string_view(m_reason.data(), m_reason_length); }
    void set_reason(std::string_view reason)
    {
        m_reason_length = std::min(reason.size(), m_reason.size());
        std::copy_n(reason.data(), m_reason_length, m_reason.data());
    }

private:
    std::array<char, 96> m_reason {};
    std::size_t m_reason_length = 0;
};

// What replace() did.
enum class Replaced : std::uint8_t {
    Yes,
    // `to` was no longer the file expected: nothing was replaced.
    NotTheFileChecked,
    // `from` was no longer the file made: nothing was replaced.
    NotTheFileMade,
    // Another program's file took `to` in the swap's instant and was left
    // there; neither name holds the run's file any more.
    TakenByOthers,
    // Replaced, but the old file stays under `from`: it could not be
    // removed after the swap.
    OldFileLeft,
};

class Interrupts;

class Files {
public:
    virtual ~Files() = default;

    // The open file is owned by the caller: dropping it closes it quietly,
    // so an early return closes every file it leaves behind.
    virtual Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode,
        std::uint32_t permission_bits = 0600)
        = 0;
    virtual Result<void> remove(std::string_view name) = 0;
    // Atomically replaces `to` by `from`.
    virtual Result<void> rename(std::string_view from, std::string_view to) = 0;
    // The same, but only while `from` is still the file `made` describes
    // (the same file) and `to` the file `expected` describes (the same file
    // and no write since; or still missing): another program's file is
    // never replaced, whatever it wrote kept, and never put in `to`. Where
    // the system can swap two names in one step, the swap is made and both
    // names are looked at after it, so that no write or rename of another
    // program between the look and the swap goes unseen; the swap is undone
    // when either is not the file expected. Elsewhere both are looked at just
    // before a plain rename. Either way `from` is gone once it replaced `to`
    // (but see OldFileLeft) and as it was when it did not.
    virtual Result<Replaced> replace(
        std::string_view from, const FileStatus& made, std::string_view to, const FileStatus& expected)
        = 0;
    // True where a file may be renamed over while this process holds it
    // open, and the open file then still shows what others do to it.
    virtual bool replaces_open_files() const { return false; }
    // Makes the directory's entries (created, renamed, removed files) durable.
    virtual Result<void> sync_directory() = 0;
    // Describes the name itself, not what a link points to. A missing file is
    // no failure (exists is false).
    virtual Result<FileStatus> status(std::string_view name) = 0;
    // The directory's full name, for telling the operator where a file was
    // looked for, in `buffer` (cut to fit); "." when the system cannot say.
    virtual std::string_view directory_name(std::span<char> buffer) = 0;
    // Opens the existing file `name` for reading only (failing as
    // open(ReadOnly) does) and takes the run's exclusive lock without
    // waiting; a lock that is held lasts while the returned file stays open
    // (also across the other operations here), and lets no second holder in
    // even when `name` is deleted and made anew meanwhile. The returned file
    // is named as `name` is but may stand only for the lock: it is not for
    // reading.
    virtual Result<LockedFile> open_locked(std::string_view name) = 0;
    // New files from now on take the case of the file `name` stands for: all
    // lower case when its name is all lower case, else the names as given.
    // Nothing changes when there is no such file.
    virtual Result<void> name_new_files_like(std::string_view name) = 0;
    // While `stop` is set, a lookup that reads through the directory's
    // entries (a name not there as written) looks at it between batches of
    // them and fails with Failure::interruption() once a stop was
    // requested, since a directory of a million entries takes a while to
    // read. Only for the stretches where the caller may stop at any call;
    // nullptr (the start) lets every lookup finish.
    virtual void stop_lookups_on(const Interrupts* stop) { (void)stop; }
};

// Files::replace for a system that cannot swap names: both names looked at
// through `files`, then a plain rename.
Result<Replaced> replace_after_look(
    Files& files, std::string_view from, const FileStatus& made, std::string_view to, const FileStatus& expected);

// The real file system of the current directory.
std::unique_ptr<Files> make_files();

}

namespace platform {

// Bytes gathered in memory for one piece of a file, written to it in one
// call: the piece's bytes follow on from one offset. Its write-out to the
// disk starts as soon as it is written, for a file that is flushed before it
// is used. Large, so it lives on the heap with its owner.
template <std::size_t capacity>
class GatheringBuffer {
public:
    explicit GatheringBuffer(File& file)
        : m_file(file)
    {
    }
    // Bytes that can still join the piece.
    std::size_t room() const { return capacity - m_length; }
    // The offset in the file where the next byte gathered goes.
    std::uint64_t end() const { return m_start + m_length; }
    // The next byte gathered goes to `offset`: what is gathered is written
    // out first unless it ends there.
    Result<void> place_at(std::uint64_t offset)
    {
        if (offset != end()) {
            TRY(write_out());
            m_start = offset;
        }
        return {};
    }
    // The memory for up to `bytes` more bytes (at most `capacity`), what is
    // gathered written out first when there is less room: the caller puts
    // its bytes there and adds what it used with grow().
    Result<std::uint8_t*> tail(std::size_t bytes)
    {
        if (bytes > room())
            TRY(write_out());
        return m_bytes.data() + m_length;
    }
    void grow(std::size_t bytes) { m_length += bytes; }
    // Adds bytes that fit in room().
    void append(std::span<const std::uint8_t> bytes)
    {
        std::memcpy(m_bytes.data() + m_length, bytes.data(), bytes.size());
        m_length += bytes.size();
    }
    // Writes the gathered bytes at their offset; the next byte goes after
    // them. Whatever happens, they are not offered again: a failed write
    // must not be repeated by a later one. The code does not depend on the
    // capacity, so a linker that folds identical functions keeps one copy
    // for every size.
    KAVUSERS_OUT_OF_LINE Result<void> write_out()
    {
        if (m_length == 0)
            return {};
        auto start = m_start;
        auto length = m_length;
        m_start += length;
        m_length = 0;
        TRY(m_file.write_at(start, std::span<const std::uint8_t>(m_bytes.data(), length)));
        m_file.start_write_out(start, length);
        return {};
    }

private:
    File& m_file;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    // Left uninitialised: only the part that holds bytes is ever read.
    std::array<std::uint8_t, capacity> m_bytes;
};

// Sequential output to a text file through a buffer of fixed size (a
// platform constant; the object is large, so it lives on the heap): nothing
// reaches the file until the buffer fills or close() is called, so a write
// error may surface only at close().
class TextWriter {
public:
    explicit TextWriter(std::unique_ptr<File> file);
    Result<void> write(std::span<const std::uint8_t> bytes);
    Result<void> write(std::string_view text);
    // Room for up to `bytes` bytes (at most text_buffer_bytes) at the end of
    // the buffer, writing the buffer out first when it has less: a caller
    // builds its text there and takes the part it used with commit().
    Result<std::uint8_t*> room(std::size_t bytes) { return m_gathered.tail(bytes); }
    void commit(std::size_t bytes) { m_gathered.grow(bytes); }
    // Writes out the buffer and forces the file to the disk.
    Result<void> sync();
    Result<void> close();
    File& file() { return *m_file; }

private:
    std::unique_ptr<File> m_file;
    GatheringBuffer<text_buffer_bytes> m_gathered { *m_file };
};

// Sequential input from a file, from its start.
class TextReader {
public:
    explicit TextReader(std::unique_ptr<File> file);
    // Up to buffer.size() bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);
    // Up to buffer.size() bytes from `offset`, leaving the sequential reading
    // where it was; fewer only at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // The first byte at or after `offset` that the file stores: past a hole
    // (which reads as zeros), where the system tells of holes; `offset`
    // where it cannot tell.
    std::uint64_t next_stored(std::uint64_t offset);
    // The sequential reading goes on from `offset`.
    void skip_to(std::uint64_t offset) { m_offset = offset; }
    Result<void> close();

private:
    std::unique_ptr<File> m_file;
    std::uint64_t m_offset = 0;
};

}

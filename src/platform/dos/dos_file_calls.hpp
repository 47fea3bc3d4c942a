#pragma once

// Files through DOS (int 21h) by handle, each call answering with the DOS
// error code (0 for success). The codes are [[nodiscard]]: a caller that
// lets one go says so with a cast to void.
// Names are plain names in the current directory, matched by DOS in any case.

#include "platform/dos/dos.hpp"
#include "platform/failure.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace dos {

// The DOS error codes this layer meets or makes itself.
enum Error : u16 {
    ok = 0,
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_open_files = 4,
    access_denied = 5,
    invalid_handle = 6,
    invalid_access = 12,
    write_protected = 19,
    drive_not_ready = 21,
    general_failure = 31,
    sharing_violation = 32,
    lock_violation = 33,
    file_exists = 80,
    failed_by_critical_error = 83,
    // A write that DOS took only in part: the disk is full. DOS reports no
    // error for it; the code is DOS's own for insufficient disk space.
    disk_full = 39,
    // An offset past the 4 GiB that a DOS file can hold.
    file_too_large = 0xFFFF,
};

// The failure of the program's table that a DOS error stands for, and the
// reason DOS gives for it, for the operator.
platform::ErrorNumber error_number(u16 error);
std::string_view error_text(u16 error);

// The attribute bits of a directory entry.
inline constexpr u8 attribute_read_only = 0x01;
inline constexpr u8 attribute_directory = 0x10;

enum class Access : u8 { read = 0, write = 1, read_write = 2 };

struct Handle {
    u16 number = 0;
};

[[nodiscard]] u16 open_file(std::string_view name, Access access, Handle& handle);
// Whether SHARE is loaded: only then does DOS keep locks and honour the
// sharing modes of an open.
bool share_installed();
// Opens for reading, allowing no other open of the file while this one
// lasts (sharing mode "deny all"); another's open gives sharing_violation
// or access_denied. Means something only with SHARE loaded.
[[nodiscard]] u16 open_exclusive(std::string_view name, Handle& handle);
// A new file (create-new, 5Bh): fails with file_exists when the name is taken.
[[nodiscard]] u16 create_new(std::string_view name, Handle& handle);
// A new or emptied file (3Ch).
[[nodiscard]] u16 create_or_truncate(std::string_view name, Handle& handle);
// Reads at `offset`; `got` is less than asked only at the end of the file.
[[nodiscard]] u16 read_at(Handle handle, std::uint64_t offset, std::span<std::uint8_t> bytes, std::size_t& got);
// Writes every byte at `offset`; a write that DOS takes only in part is
// disk_full. A gap past the end of the file is filled with zeros, as a read
// of it elsewhere would give, never with what the disk held.
[[nodiscard]] u16 write_at(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> bytes);
[[nodiscard]] u16 file_size(Handle handle, std::uint32_t& size);
// Writes the file's buffers and its directory entry to the disk (68h, or a
// duplicate handle closed where DOS has no 68h).
[[nodiscard]] u16 commit(Handle handle);
[[nodiscard]] u16 close(Handle handle);

[[nodiscard]] u16 remove(std::string_view name);
// A plain rename (56h); DOS refuses it onto an existing name.
[[nodiscard]] u16 rename(std::string_view from, std::string_view to);
// file_not_found (or path_not_found) for a missing name.
[[nodiscard]] u16 attributes(std::string_view name, u8& attributes);
bool exists(std::string_view name);
// Writes every buffer DOS holds to the disk (0Dh).
void flush_buffers();

// Replacing a file. DOS cannot rename onto an existing name, so `to` is
// replaced by `from` in three steps, each made durable before the next:
//   1. `from` is renamed to the pending name of `to` (see below);
//   2. `to` is deleted;
//   3. the pending file is renamed to `to`.
// The pending name only ever holds a complete file, one that was already
// whole under `from`. A cut at any instant leaves one of: `to` old and `from`
// new (nothing done), `to` old and the pending file new, the pending file new
// alone, `to` new. finish_replace() completes the third state, and every
// call of this layer on a name does that first; in the second, `to` is kept
// as it stands and the replace that follows is refused with file_exists
// while the pending file is there, since either file may be the one to keep
// (another program may have made `to` since), and only the operator knows.
// `before_step`, when given, is called before each of the three steps with
// its number (for tests that cut the replace short).
[[nodiscard]] u16 replace(std::string_view from, std::string_view to, void (*before_step)(int step) = nullptr);
// The third state above: `name` missing and its pending file present, which
// is then renamed to `name`. Does nothing otherwise.
[[nodiscard]] u16 finish_replace(std::string_view name);

// The pending name of a replace onto `name`: its last character made '!'
// ('$' for a name that ends in '!'), so USERS.BBS gives USERS.BB!.
struct PendingName {
    char text[16] {};
    std::string_view view() const { return text; }
};
PendingName pending_name(std::string_view name);

}

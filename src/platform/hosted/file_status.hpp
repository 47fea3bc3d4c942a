#pragma once

// The shape of a file's description on a system with file numbers, times
// and owners (Linux, Windows): picked for files.hpp by the build's include
// path, beside the DOS build's own.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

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
    // Which file this is and how it last changed, as far as the system can
    // tell (what it cannot stays 0): another program that writes, appends to
    // or replaces the file changes at least one of these.
    std::uint64_t device = 0;
    std::uint64_t file_number = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0; // also changed by a rename or a new link
};

// The same file (or missing both times), changed or not.
inline bool same_identity(const FileStatus& before, const FileStatus& now)
{
    return before.exists == now.exists && before.device == now.device && before.file_number == now.file_number;
}

// No write to the file since `before` was taken: what a rename of the file
// or over it leaves as it was.
inline bool same_writes(const FileStatus& before, const FileStatus& now)
{
    return before.modified_ns == now.modified_ns && before.size_bytes == now.size_bytes;
}

// The same file, unchanged since `before` was taken (or missing both times).
inline bool same_file(const FileStatus& before, const FileStatus& now)
{
    return before.modified_ns == now.modified_ns && before.changed_ns == now.changed_ns
        && same_identity(before, now) && before.size_bytes == now.size_bytes;
}

// Who may use a file, as far as the system keeps it beyond the permission
// bits: read from one file with File::access() and given to another with
// File::take_access().
struct FileAccess {
    std::uint32_t owner_id = 0;
    std::uint32_t group_id = 0;
    // The access list (accounts and groups named beside the owner, the
    // group and others), in the system's own form; empty where the file has
    // none.
    std::vector<std::uint8_t> access_list;
    // Why the access list could not be read, in the system's words; empty
    // when it was.
    std::string unreadable;
};

}

#pragma once

// The shape of a file's description on DOS, which tells neither which file
// a name stands for nor when it last changed: picked for files.hpp by the
// DOS build's include path, beside the hosted systems' own.

#include <cstdint>

namespace platform {

struct FileStatus {
    bool exists = false;
    bool is_regular = false;
    bool is_symlink = false;
    std::uint32_t permission_bits = 0; // the 07777 part of the mode
    std::uint32_t owner_id = 0;
    std::uint32_t group_id = 0;
    // This process may write the file, and the file is not marked as one to
    // leave alone: a file so marked counts as read-only for every caller.
    bool may_write = false;
    std::uint64_t size_bytes = 0;
};

// The same file (or missing both times), changed or not: as far as DOS
// tells, whether it exists.
inline bool same_identity(const FileStatus& before, const FileStatus& now)
{
    return before.exists == now.exists;
}

// No write to the file since `before` was taken, as far as its size tells.
inline bool same_writes(const FileStatus& before, const FileStatus& now)
{
    return before.size_bytes == now.size_bytes;
}

// The same file, unchanged since `before` was taken (or missing both times).
inline bool same_file(const FileStatus& before, const FileStatus& now)
{
    return same_identity(before, now) && before.size_bytes == now.size_bytes;
}

}

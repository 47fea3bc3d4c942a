#pragma once

// What a system with file numbers, times and owners (Linux, Windows) tells
// of a file beyond what every system does: picked for files.hpp by the
// build's include path, beside the DOS build's own.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Which file this is and how it last changed, as far as the system can tell
// (what it cannot stays 0): another program that writes, appends to or
// replaces the file changes at least one of these.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file_number = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0; // also changed by a rename or a new link
};

inline bool same_file_number(const FileStamp& before, const FileStamp& now)
{
    return before.device == now.device && before.file_number == now.file_number;
}
inline bool same_modification(const FileStamp& before, const FileStamp& now)
{
    return before.modified_ns == now.modified_ns;
}
inline bool same_change(const FileStamp& before, const FileStamp& now) { return before.changed_ns == now.changed_ns; }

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

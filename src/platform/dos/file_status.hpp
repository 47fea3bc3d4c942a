#pragma once

// What DOS tells of a file beyond what every system does: nothing, neither
// which file a name stands for nor when it last changed, nor who may use
// it. Picked for files.hpp by the DOS build's include path, beside the
// hosted systems' own.

#include <string> // File::take_access (file_operations.inc)

namespace platform {

struct FileStamp { };

inline bool same_file_number(const FileStamp&, const FileStamp&) { return true; }
inline bool same_modification(const FileStamp&, const FileStamp&) { return true; }
inline bool same_change(const FileStamp&, const FileStamp&) { return true; }

struct FileAccess { };

}

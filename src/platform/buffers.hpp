#pragma once

#include <cstddef>

namespace platform {

// How much memory the passes give their buffers. A desktop build has memory
// to spare: large buffers make a big user file run at the disk's pace while
// memory stays flat. The DOS build shares one 64 KiB data segment among all
// data, the stack included, so its buffers are small. KAVUSERS_DOS, which
// only the DOS builds define, is the one switch for every such limit.
#if !KAVUSERS_DOS
// The record file's read buffer (and its gathered writes), in records:
// about half a megabyte.
inline constexpr std::size_t record_buffer_records = 2849;
// The text writer's buffer: each piece is one write, so that a large export
// costs a few system calls a megabyte.
inline constexpr std::size_t text_buffer_bytes = 512 * 1024;
// The rebuild's block for copying a file's bytes as they are.
inline constexpr std::size_t copy_block_bytes = 1024 * 1024;
// The change-list reader's buffer.
inline constexpr std::size_t change_list_buffer_bytes = 4096;
// Panels and counter rows the console may keep deferred instead of drawn
// between frames (some 256 KiB): more than a read buffer's records need,
// two each.
inline constexpr std::size_t deferred_panels = 8192;
// Bytes of a name the change pass's hash takes at a time.
inline constexpr std::size_t name_hash_word_bytes = 8;
// A failure's subject and reason (failure.hpp). A subject may be a path the
// operator gave (usersbbs): it keeps what the short text can show of it
// (all but the shortest table text and operation, "Disk full (open "), and
// the system's messages (Windows' run long) are kept as they were.
inline constexpr std::size_t failure_subject_bytes = 78;
inline constexpr std::size_t failure_reason_bytes = 207;
#else
inline constexpr std::size_t record_buffer_records = 16;
inline constexpr std::size_t text_buffer_bytes = 2 * 1024;
inline constexpr std::size_t copy_block_bytes = 4 * 1024;
inline constexpr std::size_t change_list_buffer_bytes = 512;
// None: every panel is drawn at once, into the screen itself.
inline constexpr std::size_t deferred_panels = 0;
// Words a 16-bit processor handles in few instructions.
inline constexpr std::size_t name_hash_word_bytes = 4;
// Names are the program's own 8.3 names and ".".
inline constexpr std::size_t failure_subject_bytes = 12;
inline constexpr std::size_t failure_reason_bytes = 127;
// The heap of a run: the open files with their buffers and the change list.
inline constexpr std::size_t heap_bytes = 36 * 1024;
#endif

}

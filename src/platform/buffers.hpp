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
// The file layer may tell of holes in a file (sparse files), and may let a
// file be renamed over while it is held open.
inline constexpr bool files_may_have_holes = true;
inline constexpr bool may_hold_replaced_files = true;
// The file layer may tell that another program holds a file open.
inline constexpr bool tells_open_files = true;
#else
inline constexpr std::size_t record_buffer_records = 16;
inline constexpr std::size_t text_buffer_bytes = 2 * 1024;
inline constexpr std::size_t copy_block_bytes = 4 * 1024;
inline constexpr std::size_t change_list_buffer_bytes = 512;
// None: every panel is drawn at once, into the screen itself.
inline constexpr std::size_t deferred_panels = 0;
// Words a 16-bit processor handles in few instructions.
inline constexpr std::size_t name_hash_word_bytes = 4;
// DOS files have neither.
inline constexpr bool files_may_have_holes = false;
inline constexpr bool may_hold_replaced_files = false;
inline constexpr bool tells_open_files = false;
// The heap of a run: the open files with their buffers and the change list.
inline constexpr std::size_t heap_bytes = 36 * 1024;
#endif

}

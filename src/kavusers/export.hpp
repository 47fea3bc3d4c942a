#pragma once

#include "kavusers/record.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace kavusers {

class OpenFiles;
class Run;

// Export mode: every user of `user_file`'s list, from record 1 up to the first
// end-of-list record, as one line of KAVUSERS.DAT, while the screen follows
// each user (counter line, empty line, "READ:" panel) before its line is
// written. Records after the end of the list are neither shown nor exported;
// an empty list leaves an empty file.
//
// KAVUSERS.DAT holds every password in the clear, so it is never more
// readable than the user file (see exchange_permissions), and it is a new
// file: KAVUSERS.DA~, made exclusively for its creator, given the user
// file's owner and group where this process may give files away (root; a
// BBS running under its own account can then read what a run as root
// wrote) and then its bits, before any byte. It is flushed and renamed over
// KAVUSERS.DAT when the export ends, complete or (after a failure or a stop)
// with the lines written so far, so that whatever KAVUSERS.DAT stood for
// (a link, a file another program holds open, the user file under a second
// name) never sees a byte of it. A KAVUSERS.DAT that another program changed
// meanwhile is not replaced: the export fails. Every failure (the file
// cannot be created, a record cannot be read, the disk fills, even at the
// last write) is an export failure, and the user file is only read.
platform::Result<void> export_users(Run& run, OpenFiles& open_files, RecordFile& user_file);

// The permission bits of KAVUSERS.DAT after an export: those of the file it
// replaces when that was a plain file (0600 for none or a link, whatever the
// umask) less every bit the user file lacks, but for the owner's write bit,
// which it keeps if it had it.
std::uint32_t exchange_permissions(std::optional<std::uint32_t> own_bits, std::uint32_t user_file_bits);

// Room for the longest line: three texts of at most 183 bytes, their quotes,
// the separators, a six-character number and the line end.
inline constexpr std::size_t max_export_line_bytes = 3 + 3 * (183 + 2) + 3 + 7 + 2;
// Short texts are copied a fixed number of bytes at a time, so the bytes
// after the line's end may be overwritten up to this far.
inline constexpr std::size_t export_line_scratch_bytes = 48;
inline constexpr std::size_t export_line_room = max_export_line_bytes + export_line_scratch_bytes;

// `"","name","password", 20 ,"time"` and CR LF: the texts as the record holds
// them (a damaged length byte takes in the following bytes, never past the
// record), nothing escaped, the security level signed as the screen shows it.
// Written at `out`, which has export_line_room bytes; gives the line's end.
char* put_export_line(RecordView record, char* out);

using ExportLineBuffer = std::array<char, export_line_room>;
// The same line built in `buffer`, so one buffer serves a whole run.
std::string_view export_line(RecordView record, ExportLineBuffer& buffer);

}

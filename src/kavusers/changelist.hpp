#pragma once

// Reader for the change list (KAVUSERS.DAT): pairs of user name and new
// security level, read as one stream of items.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavusers {

// The list holds at most this many entries; a longer list is cut here.
inline constexpr std::size_t max_change_entries = 300;

// Only this many leading bytes of a name are kept. A user record's name is at
// most 183 bytes, so a cut name can never equal a real one, and the first 256
// bytes decide every comparison that matters.
inline constexpr std::size_t max_kept_name_bytes = 256;

struct ChangeEntry {
    std::string user_name;  // every '_' already turned into ' ', at most max_kept_name_bytes
    float new_security;     // always storable: security_bytes(new_security) has a value
};

// Pull source of the file's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to buffer.size() bytes and returns how many; 0 means end of
    // file. The reader never asks with an empty buffer and never asks again
    // after a 0. A count larger than buffer.size() is treated as buffer.size().
    // May throw (an I/O failure); read_change_list lets it propagate untouched.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
};

enum class ListVerdict {
    Complete,     // the file ended within max_change_entries entries
    MoreThanMax,  // max_change_entries entries kept, and at least one more follows
    Refused,      // an entry's level is unusable; nothing of the list may be applied
};

// Of a refused level item, only this many leading bytes are kept.
inline constexpr std::size_t max_kept_level_bytes = 40;

struct ChangeList {
    std::vector<ChangeEntry> entries;  // empty when Refused
    ListVerdict verdict = ListVerdict::Complete;
    std::size_t refused_entry = 0;  // 1-based number of the unusable entry when Refused, else 0
    // The refused entry's level item as it stands in the file (NULs left out,
    // at most max_kept_level_bytes); empty for an empty item.
    std::string refused_level;
};

// Progress hooks for the caller's screen; either may be left empty. An
// exception thrown by a hook propagates out of read_change_list.
struct ChangeListHooks {
    // Fired as entry k (1-based) begins, before any of its bytes are read.
    // It also fires for a k at which the file turns out to have ended, and for
    // the refused entry.
    std::function<void(std::size_t k)> on_entry_start;
    // Fired once entry k has been read and accepted, with k = entries so far.
    // Not fired for a refused entry.
    std::function<void(std::size_t entries_so_far)> on_entry_read;
};

// Reads the whole change list from source.
//
// The file is a stream of items separated by commas and line ends (CR, CRLF,
// LF, LFCR; matched greedily, so LF CR LF is two line ends); item 2k-1 is the
// name of entry k, item 2k its level. The file ends at its physical end or at
// the first Ctrl-Z (0x1A), after which the source is not pulled again. NUL
// bytes are ignored everywhere.
//
// Names: spaces before an item are skipped. A name starting with '"' runs to
// the next '"' (or end of file) verbatim, CR, LF and commas included; after the
// closing quote spaces are skipped and one comma or line end is consumed, any
// other byte starts the next item. Otherwise the name runs to the next comma or
// line end, leading spaces and tabs dropped and trailing spaces (not tabs)
// removed; an empty line or a leading comma gives an empty name.
//
// Levels: the item's text runs to the next space, comma or line end; after a
// space, further spaces and then one comma or line end are consumed. The value
// is the longest leading number in the text (decimal with optional sign,
// point and E/D exponent, tabs inside ignored; or &H hex, &O / & octal read as
// signed 16-bit), correctly rounded to single precision; the rest is ignored.
//
// Stops at the first of: end of file before a name or a level begins
// (Complete; a trailing name alone is no entry), an unusable level (Refused),
// or max_change_entries entries. In the last case the verdict is MoreThanMax
// when a further name and the start of a level follow, else Complete; that
// further entry is not checked and no hook fires for it.
//
// A level is unusable when the item holds no number (empty, quoted, "&H"
// without digits, a lone sign or point), when hex/octal exceeds FFFF, when the
// number exceeds the single-precision range, or when security_bytes() rejects
// it (negative, 65536 or more, or a fraction whose low byte rounds to 256).
//
// Any byte sequence is accepted without crashing; memory stays bounded
// whatever the length of an item.
ChangeList read_change_list(ByteSource& source, const ChangeListHooks& hooks = {});

// Level as stored in the user record: two bytes, low first.
struct SecurityBytes {
    std::uint8_t low;
    std::uint8_t high;
};

// high = floor(v / 256), low = v - 256 * high, each rounded half to even; both
// must lie in 0..255, else nullopt (negative, >= 65536, NaN, infinite, or a
// low byte rounding to 256 as in 255.5 or 511.5). -0 gives (0, 0).
std::optional<SecurityBytes> security_bytes(float new_security);

}  // namespace kavusers

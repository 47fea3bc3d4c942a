#pragma once

// Reader for the change list (KAVUSERS.DAT): pairs of user name and new
// security level, read as one stream of items.

#include "platform/buffers.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace kavusers {

// The list holds at most this many entries; a longer list is cut here.
inline constexpr std::size_t max_change_entries = 300;

// A user record's name is at most 183 bytes, so a name is known up to one
// byte more: any longer one counts as that long and never equals a real one.
inline constexpr std::size_t max_kept_name_bytes = 184;

// Each entry holds this many leading bytes of its name, as a rule the whole
// name (a record's name field has room for 37). A longer name is read again
// from the change list when its hash, length and first bytes match.
inline constexpr std::size_t name_start_bytes = 37;

// The hash of a name that the entries keep and the change pass compares. It
// takes a word of several bytes at a time, since the change pass hashes the
// name of every record of the user file; NameHash builds the same value byte
// by byte as a name is read.
std::uint32_t name_hash(std::span<const std::uint8_t> name);

class NameHash {
public:
    using Word = std::conditional_t<platform::name_hash_word_bytes == 8, std::uint64_t, std::uint32_t>;
    static_assert(sizeof(Word) == platform::name_hash_word_bytes);

    void add(std::uint8_t byte);
    std::uint32_t value() const;

    // Each whole word of the name mixed in, then the last, unfinished one
    // (its missing bytes 0) with the length.
    static Word mix(Word hash, Word word)
    {
        hash = (hash ^ word) * multiplier;
        return hash ^ (hash >> (sizeof(Word) * 8 / 2 - 3));
    }
    static std::uint32_t finish(Word hash, Word last_word, Word length)
    {
        hash = mix(hash ^ length, last_word);
        return static_cast<std::uint32_t>(hash ^ (hash >> (sizeof(Word) * 4)));
    }
    static constexpr Word seed = static_cast<Word>(0x243F6A8885A308D3ull);

private:
    static constexpr Word multiplier = static_cast<Word>(0x9E3779B97F4A7C15ull);

    std::array<std::uint8_t, sizeof(Word)> m_word {};
    std::size_t m_filled = 0;
    Word m_length = 0;
    Word m_hash = seed;
};

struct ChangeEntry {
    // Of the whole name, every '_' already turned into ' ' and cut at
    // max_kept_name_bytes.
    std::uint32_t name_hash = 0;
    std::uint16_t name_length = 0;
    std::array<std::uint8_t, name_start_bytes> name_start {};
    // Where the name's item begins in the change list, to read it again.
    std::uint64_t name_offset = 0;
    float new_security = 0;  // always storable: security_bytes(new_security) has a value

    // The name's first bytes; the whole name when name_kept_whole().
    std::span<const std::uint8_t> kept_name() const {
        return {name_start.data(), name_length < name_start_bytes ? name_length : name_start_bytes};
    }
    bool name_kept_whole() const { return name_length <= name_start_bytes; }
};

// Pull source of the file's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to buffer.size() bytes and returns how many; 0 means end of
    // file. The reader never asks with an empty buffer and never asks again
    // after a 0. A count larger than buffer.size() is treated as buffer.size().
    // A failure (an I/O error) ends the reading; read_change_list returns it
    // untouched.
    virtual platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // Asked after a whole buffer of NULs that ended at `offset`, which may
    // be the start of a hole in a sparse file (it reads as NULs, which the
    // list skips): a source that knows where the file next stores a byte
    // goes on reading from there and gives that offset. Reading a huge hole
    // byte by byte would hold the run for hours.
    virtual std::uint64_t skip_hole(std::uint64_t offset) { return offset; }
};

// The change list's bytes once more, from any offset, for the long names.
class RereadSource {
public:
    virtual ~RereadSource() = default;
    // Up to buffer.size() bytes from `offset`; fewer only at the end of the file.
    virtual platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    // The first byte at or after `offset` that the file stores, past a hole,
    // where the source knows it.
    virtual std::uint64_t next_stored(std::uint64_t offset) { return offset; }
};

enum class ListVerdict {
    Complete,     // the file ended within max_change_entries entries
    MoreThanMax,  // max_change_entries entries kept, and at least one more follows
    Refused,      // an entry's level is unusable; nothing of the list may be applied
};

// The entries in list order, in memory of fixed size.
class ChangeEntries {
public:
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const ChangeEntry& operator[](std::size_t i) const { return m_entries[i]; }
    const ChangeEntry* begin() const { return m_entries.data(); }
    const ChangeEntry* end() const { return m_entries.data() + m_count; }
    // Ignored once max_change_entries are held.
    void push_back(const ChangeEntry& entry) {
        if (m_count < max_change_entries) m_entries[m_count++] = entry;
    }
    void clear() { m_count = 0; }

private:
    std::array<ChangeEntry, max_change_entries> m_entries{};
    std::size_t m_count = 0;
};

// Of a level item, only this many leading bytes are kept.
inline constexpr std::size_t max_kept_level_bytes = 40;

// A level item as it stands in the file: NULs left out, at most
// max_kept_level_bytes; empty for an empty item.
struct LevelItem {
    std::array<char, max_kept_level_bytes> bytes{};
    std::size_t length = 0;
    // Text followed the number and was ignored ("0x10" reads as 0).
    bool text_ignored = false;
    std::string_view text() const { return {bytes.data(), length}; }
};

// Levels of one kind that were not read as they were written: the first such
// entry and how many there were in all.
struct LevelNote {
    std::size_t first_entry = 0;  // 1-based; 0 for none
    std::size_t count = 0;
    LevelItem level;              // the first entry's
    float value = 0;              // the first entry's level as read
};

struct ChangeList {
    // When Refused, the entries before the refused one: none of them may be
    // applied, but they tell the operator how far the list was read.
    ChangeEntries entries;
    ListVerdict verdict = ListVerdict::Complete;
    std::size_t refused_entry = 0;  // 1-based number of the unusable entry when Refused, else 0
    ChangeEntry refused;            // the refused entry's name (its new_security means nothing)
    // The line (from 1) in which the refused entry's name begins, line ends
    // counted as the reader takes them (CR LF is one, also inside quotes).
    std::uint64_t refused_line = 0;
    LevelItem refused_level_item;   // the refused entry's level item
    std::string_view refused_level() const { return refused_level_item.text(); }
    // Of the entries kept (of those read before the refused one, when
    // Refused): levels with text after their number, and levels with a
    // fraction, which the stored level rounds.
    LevelNote ignored_text;
    LevelNote fractions;
    // A last name the file ended after, with no level: no entry. Its
    // name_length is 0 when there is none (or the name was empty, as after
    // a blank last line).
    ChangeEntry left_out;
    // The file held no byte at all (a NUL or a Ctrl-Z is one).
    bool file_empty = true;
};

// Progress hooks for the caller's screen; both do nothing unless overridden.
class ChangeListHooks {
public:
    // Fired as entry k (1-based) begins, before any of its bytes are read.
    // It also fires for a k at which the file turns out to have ended, and for
    // the refused entry. A failure ends the reading with it.
    virtual platform::Result<void> on_entry_start(std::size_t k)
    {
        (void)k;
        return {};
    }
    // Fired once entry k has been read and accepted, with k = entries so far
    // and its level item. Not fired for a refused entry.
    virtual void on_entry_read(std::size_t entries_so_far, const LevelItem& level)
    {
        (void)entries_so_far;
        (void)level;
    }

protected:
    ~ChangeListHooks() = default;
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
// Of the usable levels, those with text after the number (an exponent mark
// without digits included) and those with a fraction are noted for the
// operator; so is a last name left without a level.
//
// Any byte sequence is accepted without crashing; memory stays bounded
// whatever the length of an item. Fills `list` (a list of fixed size, best
// kept off the stack) and fails only when the source or on_entry_start fails.
platform::Result<void> read_change_list(ByteSource& source, ChangeList& list, ChangeListHooks* hooks = nullptr);

// The whole name of an entry (at most max_kept_name_bytes): its kept bytes,
// or for a longer name the name read again from the change list.
platform::Result<std::size_t> entry_name(
    const ChangeEntry& entry, RereadSource& source, std::span<std::uint8_t, max_kept_name_bytes> name);

// Whether the entry's name equals `name` byte for byte; reads the change list
// again only for a long name whose hash, length and first bytes all agree.
platform::Result<bool> name_equals(const ChangeEntry& entry, std::span<const std::uint8_t> name, RereadSource& source);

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

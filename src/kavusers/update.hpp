#pragma once

#include "kavusers/changelist.hpp"
#include "kavusers/record.hpp"
#include "kavusers/run.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kavusers {

class Run;

// The change list's bytes as the reader pulls them from an open text file,
// and again from any offset for a long name. With `stop`, every refill first
// looks whether the run was asked to stop (Failure::interruption()): a list
// of nothing but skipped bytes would otherwise hold the run for as long as
// it is large.
class TextReaderSource final : public ByteSource, public RereadSource {
public:
    explicit TextReaderSource(platform::TextReader& reader, const platform::Interrupts* stop = nullptr)
        : m_reader(reader)
        , m_stop(stop)
    {
    }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_stop && m_stop->requested())
            return platform::Failure::interruption();
        return m_reader.read(buffer);
    }
    // Reached through both bases: one body, the other's entry a jump to it.
    KAVUSERS_OUT_OF_LINE platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        return m_reader.read_at(offset, buffer);
    }
    std::uint64_t skip_hole(std::uint64_t offset) override
    {
        auto to = m_reader.next_stored(offset);
        m_reader.skip_to(to);
        return to;
    }
    std::uint64_t next_stored(std::uint64_t offset) override { return m_reader.next_stored(offset); }

private:
    platform::TextReader& m_reader;
    const platform::Interrupts* m_stop;
};

// What the change pass hands to the rebuild: files the run's open files
// keep, and what the names the rebuild renames over were before the pass
// began to work from them.
struct ChangedCopy {
    // USERS.BA~, the user file with its changes, on disk and open; none when
    // the change list was refused.
    RecordFile* copy = nullptr;
    // The user file the pass read, held (OpenFiles::hold); none once let go.
    platform::File* user_file = nullptr;
    // The user file as read (its descriptor's status), the backup by its name.
    platform::FileStatus user_file_at_start;
    platform::FileStatus backup_at_start;
    // Whether the copy is a clone of the user file, and the records the
    // pass wrote into it.
    [[no_unique_address]] ClonedChanges<> cloned_changes;
};

// Update mode up to the end of the change pass: reads the change list from
// KAVUSERS.DAT and writes every record of `user_file`, with its changes,
// into a new USERS.BA~ (the user file's permission bits and owner), followed
// by whatever lies past the end of the list. The user file itself is only
// read, and then held; the list is closed. A user file whose owner may not
// write it takes no change: the pass fails at the first one. A list with an
// unusable entry is refused (its message shown) before anything is made.
platform::Result<ChangedCopy> update_users(Run& run, OpenFiles& open_files, RecordFile& user_file);

// The entries of a change list by a hash of their names, so that each record
// of a large user file costs one hash and, as a rule, one comparison. Lookups
// give entry indices in list order. Fixed memory: a chain through the
// entries from each of a fixed number of buckets.
class ChangeIndex {
public:
    explicit ChangeIndex(const ChangeEntries& entries);
    // Every entry whose user name equals `name` byte for byte, in list order;
    // a long name is read again from `source`. Stops at the first failure of
    // `visit` or of the reading.
    template<typename Visit>
    platform::Result<void> for_each_match(std::span<const std::uint8_t> name, RereadSource& source, Visit&& visit) const;

private:
    // A power of two well above the 300 entries a list may hold.
    static constexpr std::size_t bucket_count = 1024;
    static constexpr std::uint16_t no_entry = 0xFFFF;

    const ChangeEntries& m_entries;
    std::array<std::uint16_t, bucket_count> m_first {};
    std::array<std::uint16_t, max_change_entries> m_next {};
};

// Which entries matched a record in the change pass. The pass applies the
// entries a record matches in list order, so of the entries with one name
// the last decides the level stored: an entry that matched a record after
// another entry did gives its name again. A bit for each entry, not a
// byte: the pass runs deep in a small stack.
class EntryTally {
public:
    // Entry i matched a record, as that record's first match or a later one.
    void note_match(std::size_t i, bool first_of_record);

    // The first entry (from 0) of one kind and how many there are.
    struct Marked {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    // Of the first `entries` entries.
    Marked unmatched(std::size_t entries) const { return marked(m_matched, false, entries); }
    Marked repeated(std::size_t entries) const { return marked(m_repeated, true, entries); }

private:
    using Bits = std::array<std::uint8_t, (max_change_entries + 7) / 8>;
    static Marked marked(const Bits& bits, bool set, std::size_t entries);
    Bits m_matched {};
    Bits m_repeated {};
};

// The change step's effect on a record: the new level in both security bytes,
// and both delete bytes for a level of exactly 0. Every other byte stays.
void apply_change(UserRecord& record, const ChangeEntry& entry);

// Where the warnings on a change list go: each is the reason that follows
// the list's name on the operator's line.
class ListWarnings {
public:
    virtual void warn(ReportKind kind, std::string_view reason) = 0;

protected:
    ~ListWarnings() = default;
};

// The warnings on how a list was read, in this order: a level with text
// after its number, which was ignored, and a level with a fraction, which
// was rounded (for each the first entry and how many more), a last name
// left without a level, and a file that is not empty yet holds no entry.
void warn_about_list(const ChangeList& list, ListWarnings& warnings);

// The warnings of the change pass, in this order: an entry that gives a
// name again, whose level replaces the earlier one, and an entry that
// matched no user (for each the first entry and how many more).
void warn_about_matches(const ChangeEntries& entries, const EntryTally& tally, ListWarnings& warnings);

// Why a refused list is refused: the entry, the line in which it starts,
// its name and its level item, and when the name was empty, that a blank
// line or a stray comma shifts every later pair.
void explain_refusal(const ChangeList& list, ListWarnings& warnings);

// Room for any message below.
using MessageBuffer = std::array<char, 96>;
// "Change list entry 7 has no valid security level - no changes made."
std::string_view refused_list_message(std::size_t entry_number, MessageBuffer& buffer);
inline constexpr std::string_view long_list_notice
    = "Change list holds more than 300 entries - only the first 300 were applied.";

template<typename Visit>
platform::Result<void> ChangeIndex::for_each_match(
    std::span<const std::uint8_t> name, RereadSource& source, Visit&& visit) const
{
    auto h = name_hash(name);
    for (auto i = m_first[h & (bucket_count - 1)]; i != no_entry; i = m_next[i]) {
        auto const& entry = m_entries[i];
        if (entry.name_hash != h)
            continue;
        if (TRY(name_equals(entry, name, source)))
            TRY(visit(std::size_t { i }));
    }
    return {};
}

}

#pragma once

#include "kavusers/changelist.hpp"
#include "kavusers/record.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavusers {

class Run;

// The change list's bytes as the reader pulls them from an open text file.
class TextReaderSource final : public ByteSource {
public:
    explicit TextReaderSource(platform::TextReader& reader)
        : m_reader(reader)
    {
    }
    std::size_t read(std::span<std::uint8_t> buffer) override { return m_reader.read(buffer); }

private:
    platform::TextReader& m_reader;
};

enum class UpdateOutcome {
    Rebuild, // the change pass reached the end of the list; every file is closed
    Stop,    // nothing to rebuild: the change list was refused (the message is shown)
};

// Update mode up to the end of the change pass: reads the change list from
// KAVUSERS.DAT and writes every record of the user file, with its changes,
// into a new USERS.BA~ (the user file's permission bits and owner), followed
// by whatever lies past the end of the list; the copy is on disk and every
// file closed at the end. The user file itself is only read. A user file whose
// owner may not write it takes no change: the pass fails at the first one. A
// list with an unusable entry is refused before anything is made.
UpdateOutcome update_users(Run& run);

// The entries of a change list by a hash of their names, so that each record
// of a large user file costs one hash and, as a rule, one comparison. Lookups
// give entry indices in list order.
class ChangeIndex {
public:
    explicit ChangeIndex(const std::vector<ChangeEntry>& entries);
    // Every entry whose user name equals `name` byte for byte, in list order.
    template<typename Visit>
    void for_each_match(std::span<const std::uint8_t> name, Visit&& visit) const;

    static std::uint64_t hash(std::span<const std::uint8_t> name);

private:
    struct Slot {
        std::uint64_t hash;
        std::size_t index;
    };
    // A power of two well above the 300 entries a list may hold.
    static constexpr std::size_t bucket_count = 1024;

    const std::vector<ChangeEntry>& m_entries;
    std::array<std::vector<Slot>, bucket_count> m_buckets;
};

// The change step's effect on a record: the new level in both security bytes,
// and both delete bytes for a level of exactly 0. Every other byte stays.
void apply_change(UserRecord& record, const ChangeEntry& entry);

std::string refused_list_message(std::size_t entry_number);
inline constexpr std::string_view long_list_notice
    = "Change list holds more than 300 entries - only the first 300 were applied.";

template<typename Visit>
void ChangeIndex::for_each_match(std::span<const std::uint8_t> name, Visit&& visit) const
{
    auto h = hash(name);
    for (auto const& slot : m_buckets[h & (bucket_count - 1)]) {
        if (slot.hash != h)
            continue;
        auto const& candidate = m_entries[slot.index].user_name;
        if (candidate.size() == name.size()
            && std::equal(name.begin(), name.end(), reinterpret_cast<const std::uint8_t*>(candidate.data())))
            visit(slot.index);
    }
}

}

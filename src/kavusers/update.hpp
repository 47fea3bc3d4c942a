#pragma once

#include "kavusers/changelist.hpp"
#include "kavusers/record.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace kavusers {

class Run;

enum class UpdateOutcome {
    Rebuild, // the change pass reached the end of the list; every file is closed
    Stop,    // nothing to rebuild: the change list was refused (the message is shown)
};

// Update mode up to the end of the change pass: reads the change list from
// KAVUSERS.DAT, writes every change into its record of the user file and
// closes all files. A list with an unusable entry is refused before any
// record is written.
UpdateOutcome update_users(Run& run);

// The entries of a change list by the length of their names, so that a
// record is compared only with the entries that can equal it. Lookups give
// entry indices in list order.
class ChangeIndex {
public:
    explicit ChangeIndex(const std::vector<ChangeEntry>& entries);
    // Every entry whose user name equals `name` byte for byte, in list order.
    template<typename Visit>
    void for_each_match(std::span<const std::uint8_t> name, Visit&& visit) const;

private:
    const std::vector<ChangeEntry>& m_entries;
    std::array<std::vector<std::size_t>, record_size> m_by_length;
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
    if (name.size() >= m_by_length.size())
        return;
    for (auto index : m_by_length[name.size()]) {
        auto const& candidate = m_entries[index].user_name;
        if (std::equal(name.begin(), name.end(), reinterpret_cast<const std::uint8_t*>(candidate.data())))
            visit(index);
    }
}

}

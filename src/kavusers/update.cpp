#include "kavusers/update.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {
namespace {

// Each change step sounds these, one clock tick each.
constexpr int change_tones_hz[] = { 110, 500, 200 };

ChangeList read_list(Run& run)
{
    auto& console = run.console();
    TextReaderSource source(*run.exchange_input);
    ChangeListHooks hooks;
    hooks.on_entry_start = [&](std::size_t) {
        run.at(ProgramLine::ChangeListOpen);
        console.place_cursor(4, 1);
        run.at(ProgramLine::ChangeListRead);
    };
    hooks.on_entry_read = [&](std::size_t entries_so_far) { show_change_list_counter_line(console, entries_so_far); };
    run.at(ProgramLine::ChangeListRead);
    return read_change_list(source, hooks);
}

void change_pass(Run& run, const std::vector<ChangeEntry>& entries)
{
    auto& console = run.console();
    auto& user_file = *run.user_file;
    ChangeIndex index(entries);
    std::uint64_t updated = 0;
    // The panels may refer to the records where they lie in the read buffer,
    // until it is filled again or a change is written into it.
    Console::RecordScope records(console);
    UserRecord changed;
    for (RecordNumber n = 1;; ++n) {
        auto record = read_for_panels(console, user_file, n);
        if (record.end_of_list())
            break;
        // Shown before this record is compared, so it counts earlier changes only.
        show_check_step(console, n, updated, record, RecordLifetime::UntilRelease);
        bool first_match = true;
        index.for_each_match(record.text(TextField::name), [&](std::size_t i) {
            if (first_match) {
                console.release_records();
                changed = UserRecord(record);
                first_match = false;
            }
            ++updated;
            for (auto hz : change_tones_hz)
                run.speaker().tone(hz, 1);
            apply_change(changed, entries[i]);
            console.empty_line();
            show_record_panel(console, HeaderWord::changed, changed);
            user_file.write_record(n, changed);
        });
    }
}

}

ChangeIndex::ChangeIndex(const std::vector<ChangeEntry>& entries)
    : m_entries(entries)
{
    // Appended at each bucket's end, so that a bucket lists its entries in
    // list order.
    std::array<std::uint16_t, bucket_count> last {};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& name = entries[i].user_name;
        // A longer name can never equal a record's name; an empty one never
        // matches since an empty name ends the list.
        if (name.empty() || name.size() >= record_size)
            continue;
        auto h = hash({ reinterpret_cast<const std::uint8_t*>(name.data()), name.size() });
        m_slots.push_back({ h, static_cast<std::uint16_t>(i), 0 });
        auto slot = static_cast<std::uint16_t>(m_slots.size());
        auto bucket = h & (bucket_count - 1);
        if (last[bucket] == 0)
            m_first[bucket] = slot;
        else
            m_slots[last[bucket] - 1u].next = slot;
        last[bucket] = slot;
    }
}

namespace {

std::uint64_t load_word(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t load_short(const std::uint8_t* bytes, std::size_t count)
{
    // Fewer than eight bytes, read without going past them: two overlapping
    // halves, the same value for the same bytes.
    if (count >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + count - 4, 4);
        return low | (std::uint64_t { high } << 32);
    }
    if (count == 0)
        return 0;
    return bytes[0] | (std::uint64_t { bytes[count / 2] } << 8) | (std::uint64_t { bytes[count - 1] } << 16);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

}

std::uint64_t ChangeIndex::hash(std::span<const std::uint8_t> name)
{
    // Whole words, then the last one taken as the final eight bytes (they
    // overlap the word before): never a byte past the name. The length goes
    // in too, so that the overlap cannot make two names alike.
    const std::uint8_t* at = name.data();
    std::size_t left = name.size();
    std::uint64_t h = 0x243F6A8885A308D3ull ^ left;
    if (left < 8)
        return mix(h, load_short(at, left));
    while (left > 8) {
        h = mix(h, load_word(at));
        at += 8;
        left -= 8;
    }
    return mix(h, load_word(name.data() + name.size() - 8));
}

void apply_change(UserRecord& record, const ChangeEntry& entry)
{
    // The reader refuses every level without bytes, so this always has a value.
    auto bytes = security_bytes(entry.new_security).value_or(SecurityBytes { 0, 0 });
    record.bytes[security_low_offset] = bytes.low;
    record.bytes[security_high_offset] = bytes.high;
    // Exactly 0 as read: 0.4 stores level 0 but deletes nothing.
    if (entry.new_security == 0.0f)
        record.mark_deleted();
}

std::string refused_list_message(std::size_t entry_number)
{
    return "Change list entry " + std::to_string(entry_number) + " has no valid security level - no changes made.";
}

UpdateOutcome update_users(Run& run)
{
    run.at(ProgramLine::ChangeListOpen);
    run.exchange_input = std::make_unique<platform::TextReader>(
        run.files().open(exchange_file_name, platform::OpenMode::ReadOnly));

    auto list = read_list(run);
    auto& console = run.console();
    if (list.verdict == ListVerdict::Refused) {
        console.empty_line();
        console.write_item(refused_list_message(list.refused_entry));
        console.end_line();
        run.set_status(ExitStatus::Refused);
        return UpdateOutcome::Stop;
    }
    if (list.verdict == ListVerdict::MoreThanMax)
        run.add_closing_notice(std::string(long_list_notice));

    run.at(ProgramLine::ChangePass);
    change_pass(run, list.entries);
    // Still the change pass: a late write error of the user file is its failure.
    run.close_all();
    return UpdateOutcome::Rebuild;
}

}

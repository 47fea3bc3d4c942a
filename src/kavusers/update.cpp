#include "kavusers/update.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"

#include <algorithm>
#include <cerrno>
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
        run.stop_if_interrupted();
        run.at(ProgramLine::ChangeListOpen);
        console.place_cursor(4, 1);
        run.at(ProgramLine::ChangeListRead);
    };
    hooks.on_entry_read = [&](std::size_t entries_so_far) { show_change_list_counter_line(console, entries_so_far); };
    run.at(ProgramLine::ChangeListRead);
    return read_change_list(source, hooks);
}

// The backup copy the change pass writes: a USERS.BA~ left by a run that was
// cut short is removed first, then a new one is made like the user file.
void start_backup_copy(Run& run, const platform::FileStatus& user_file_status)
{
    auto& files = run.files();
    if (files.status(backup_temp_file_name).exists)
        files.remove(backup_temp_file_name);
    run.backup_copy = std::make_unique<RecordFile>(
        run.create_temporary(backup_temp_file_name, user_file_status), WritePolicy::Gathered);
}

// Every record goes into the backup copy, changed or not, and what lies past
// the end of the list after them; the user file is only read. A record that
// the end of the file cuts short keeps its length unless a change makes it
// whole, as a write in place would have. The copy is on disk at the end.
void change_pass(Run& run, const std::vector<ChangeEntry>& entries, bool may_write)
{
    auto& console = run.console();
    auto& user_file = *run.user_file;
    auto& copy = *run.backup_copy;
    ChangeIndex index(entries);
    std::uint64_t updated = 0;
    // The panels may refer to the records where they lie in the read buffer,
    // until it is filled again.
    Console::RecordScope records(console);
    UserRecord changed;
    // Unchanged records go into the copy in runs, from the read buffer.
    RecordCopier copier(user_file, copy);
    RecordNumber n = 1;
    for (;; ++n) {
        run.stop_if_interrupted();
        if (!user_file.buffered(n))
            copier.flush();
        auto record = read_for_panels(console, user_file, n);
        if (record.end_of_list())
            break;
        // Shown before this record is compared, so it counts earlier changes only.
        show_check_step(console, n, updated, record, RecordLifetime::UntilRelease);
        bool first_match = true;
        index.for_each_match(record.text(TextField::name), [&](std::size_t i) {
            if (first_match) {
                changed = UserRecord(record);
                first_match = false;
            }
            ++updated;
            for (auto hz : change_tones_hz)
                run.speaker().tone(hz, 1);
            apply_change(changed, entries[i]);
            console.empty_line();
            show_record_panel(console, HeaderWord::changed, changed);
            // A user file that may only be read takes no change, though none
            // would be written into it.
            if (!may_write)
                platform::throw_errno(EACCES, "write", user_file_name);
        });
        if (first_match && user_file.buffered(n)) {
            copier.copy(n, n);
            continue;
        }
        copier.flush();
        if (first_match)
            copy.write_record(n, record, user_file.held_bytes(n));
        else
            copy.write_record(n, changed);
    }
    copier.flush();
    auto tail_offset = (n - 1) * record_size;
    copy_rest(user_file.file(), tail_offset, copy.file(), tail_offset);
    copy.flush_to_disk();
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
    auto user_file_status = run.files().status(user_file_name);
    start_backup_copy(run, user_file_status);
    change_pass(run, list.entries, user_file_status.may_write);
    // Still the change pass: a late write error of the copy is its failure.
    run.close_all();
    return UpdateOutcome::Rebuild;
}

}

#include "kavusers/update.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"

#include <algorithm>
#include <cerrno>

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
    UserRecord record;
    RecordNumber n = 1;
    for (;; ++n) {
        run.stop_if_interrupted();
        auto length = user_file.read_record(n, record);
        if (record.end_of_list())
            break;
        {
            // One offer to the terminal for the whole record.
            Console::Update update(console);
            // Written before this record is compared, so it counts earlier changes only.
            show_check_counter_line(console, n, updated);
            console.empty_line();
            show_record_panel(console, HeaderWord::read, record);
        }
        bool changed = false;
        index.for_each_match(record.text(TextField::name), [&](std::size_t i) {
            ++updated;
            for (auto hz : change_tones_hz)
                run.speaker().tone(hz, 1);
            apply_change(record, entries[i]);
            console.empty_line();
            show_record_panel(console, HeaderWord::changed, record);
            // A user file that may only be read takes no change, though none
            // would be written into it.
            if (!may_write)
                platform::throw_errno(EACCES, "write", user_file_name);
            changed = true;
        });
        copy.write_record(n, record, changed ? record_size : length);
    }
    auto tail_offset = (n - 1) * record_size;
    copy_rest(user_file.file(), tail_offset, copy.file(), tail_offset);
    copy.flush_to_disk();
}

}

ChangeIndex::ChangeIndex(const std::vector<ChangeEntry>& entries)
    : m_entries(entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& name = entries[i].user_name;
        // A longer name can never equal a record's name; an empty one never
        // matches since an empty name ends the list.
        if (name.empty() || name.size() >= record_size)
            continue;
        auto h = hash({ reinterpret_cast<const std::uint8_t*>(name.data()), name.size() });
        m_buckets[h & (bucket_count - 1)].push_back({ h, i });
    }
}

std::uint64_t ChangeIndex::hash(std::span<const std::uint8_t> name)
{
    // FNV-1a: short names, no need for more.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (auto byte : name) {
        h ^= byte;
        h *= 0x100000001b3ull;
    }
    return h;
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
        run.report(own_report(std::string(exchange_file_name), 
            "entry " + std::to_string(list.refused_entry) + " has no valid security level: " + quoted(list.refused_level)));
        run.set_status(ExitStatus::Refused);
        return UpdateOutcome::Stop;
    }
    if (list.verdict == ListVerdict::MoreThanMax) {
        run.add_closing_notice(std::string(long_list_notice));
        run.report(own_report(std::string(exchange_file_name), "more than 300 entries; only the first 300 were applied"));
    }

    run.at(ProgramLine::ChangePass);
    auto user_file_status = run.files().status(user_file_name);
    start_backup_copy(run, user_file_status);
    change_pass(run, list.entries, user_file_status.may_write);
    // Still the change pass: a late write error of the copy is its failure.
    run.close_all();
    return UpdateOutcome::Rebuild;
}

}

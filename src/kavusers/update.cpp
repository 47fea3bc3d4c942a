#include "kavusers/update.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"
#include "kavusers/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace kavusers {
namespace {

// Each change step sounds these, one clock tick each.
constexpr int change_tones_hz[] = { 110, 500, 200 };

// The reading loop's screen: each pass through it starts in line 30 with the
// cursor move, the entry itself is read in line 40.
class ReadingScreen final : public ChangeListHooks {
public:
    explicit ReadingScreen(Run& run)
        : m_run(run)
    {
    }
    platform::Result<void> on_entry_start(std::size_t) override
    {
        TRY(m_run.stop_if_interrupted());
        m_run.at(ProgramLine::ChangeListOpen);
        m_run.console().place_cursor(4, 1);
        m_run.at(ProgramLine::ChangeListRead);
        return {};
    }
    void on_entry_read(std::size_t entries_so_far, const LevelItem&) override
    {
        show_change_list_counter_row(m_run.console(), entries_so_far);
    }

private:
    Run& m_run;
};

platform::Result<void> read_list(Run& run, TextReaderSource& source, ChangeList& list)
{
    ReadingScreen screen(run);
    run.at(ProgramLine::ChangeListRead);
    return read_change_list(source, list, &screen);
}

// The system's pages, in which a clone's blocks are written.
constexpr std::uint64_t page_bytes = 4096;

// The backup copy the change pass writes: a USERS.BA~ left by a run that was
// cut short is removed first, then a new one is made like the user file.
// USERS.BAC as found must be one the copy can replace. The copy is a clone
// of the user file where the file system can share blocks and the list's
// changes leave most of them shared (then the run notes the changed
// records), so that only the changes need writing.
platform::Result<void> start_backup_copy(Run& run, OpenFiles& open_files, RecordFile& user_file, ChangedCopy& changed,
    std::size_t entries)
{
    // A folder or device in the backup's place is some other program's:
    // refused before any work, by its own name.
    auto const& backup = changed.backup_at_start;
    if (backup.exists && !backup.is_regular && !backup.is_symlink)
        return platform::failure_of(platform::ErrorNumber::PathAccess, "replace", backup_file_name,
            "not a regular file, which is never replaced");
    if (TRY(run.files().status(backup_temp_file_name)).exists)
        TRY(run.files().remove(backup_temp_file_name));
    auto const& user_file_status = changed.user_file_at_start;
    auto copy
        = TRY(run.create_temporary(backup_temp_file_name, user_file.file(), user_file_status.permission_bits));
    if constexpr (platform::files_share_blocks) {
        // A clone pays only where the changes leave most of the file's
        // blocks shared: each page a change writes is copied on write, which
        // costs the file system tens of times what writing that page in a
        // plain copy costs. Each entry writes two pages at most.
        bool clone_pays = user_file_status.size_bytes / page_bytes >= 8 * 2 * std::uint64_t { entries };
        if (clone_pays && TRY(copy->clone_from(user_file.file())))
            changed.cloned_changes.start();
    }
    changed.copy = &open_files.keep(std::make_unique<RecordFile>(std::move(copy), WritePolicy::Gathered));
    return {};
}

// Changed records into a clone of the user file. None of the clone's bytes
// are in memory, so a record written by itself would have the system read
// every page it touches from the disk first: whole pages go instead, the
// user file's bytes (which the pass has just read) with the record in them,
// except where an earlier record's pages went already.
class CloneWriter {
public:
    CloneWriter(platform::File& user_file, platform::File& clone)
        : m_user_file(user_file)
        , m_clone(clone)
    {
    }

    platform::Result<void> write(RecordNumber n, RecordView record)
    {
        auto start = (n - 1) * record_size;
        auto end = start + record_size;
        auto from = std::max(start, m_written_end);
        if (from > start) {
            auto length = static_cast<std::size_t>(std::min(end, from) - start);
            TRY(m_clone.write_at(start, std::span(record.data(), length)));
        }
        if (from >= end)
            return {};
        from = std::max(from / page_bytes * page_bytes, m_written_end);
        auto to = (end + page_bytes - 1) / page_bytes * page_bytes;
        auto pages = std::span(m_pages).first(static_cast<std::size_t>(to - from));
        auto read = TRY(m_user_file.read_at(from, pages));
        auto in_record = std::max(start, from);
        if (read < in_record - from) {
            // Cut short since the pass read the record (by another program,
            // which the replace's look refuses): the pages hold no bytes of
            // the file before it, so only the record's own go.
            TRY(m_clone.write_at(in_record,
                std::span(record.data() + (in_record - start), static_cast<std::size_t>(end - in_record))));
            m_written_end = end;
            return {};
        }
        // Past the end of the user file (a record it cuts short) only the record's bytes go.
        auto length = std::max(read, static_cast<std::size_t>(end - from));
        std::memcpy(pages.data() + (in_record - from), record.data() + (in_record - start),
            static_cast<std::size_t>(end - in_record));
        TRY(m_clone.write_at(from, pages.first(length)));
        m_written_end = from + length;
        return {};
    }

private:
    static_assert(record_size <= page_bytes);
    platform::File& m_user_file;
    platform::File& m_clone;
    std::uint64_t m_written_end = 0;
    // A record lies in two pages at most.
    std::array<std::uint8_t, 2 * page_bytes> m_pages;
};

// Every record goes into the backup copy, changed or not, and what lies past
// the end of the list after them; the user file is only read. A record that
// the end of the file cuts short keeps its length unless a change makes it
// whole, as a write in place would have. A copy that is a clone holds all
// of that but the changes already. The copy is on disk at the end.
// Tallies which entries matched a record.
platform::Result<void> change_pass(Run& run, RecordFile& user_file, ChangedCopy& copied,
    const ChangeEntries& entries, RereadSource& names, EntryTally& tally)
{
    bool cloned = copied.cloned_changes.started();
    bool may_write = copied.user_file_at_start.may_write;
    auto& console = run.console();
    auto& copy = *copied.copy;
    ChangeIndex index(entries);
    std::uint64_t updated = 0;
    UserRecord changed;
    // Unchanged records go into the copy in runs, from the read buffer; one
    // that the end of the file cuts short keeps its length.
    RecordCopier copier(user_file, copy, ShortRecord::KeptShort);
    CloneWriter clone_writer(user_file.file(), copy.file());
    RecordNumber n = 1;
    for (;; ++n) {
        TRY(run.stop_if_interrupted());
        auto record = TRY(copier.read_in_place(n));
        if (record.end_of_list())
            break;
        // Shown before this record is compared, so it counts earlier changes only.
        show_check_step(console, n, updated, record);
        bool first_match = true;
        TRY(index.for_each_match(record.text(TextField::name), names, [&](std::size_t i) -> platform::Result<void> {
            if (first_match)
                changed = UserRecord(record);
            tally.note_match(i, first_match);
            first_match = false;
            ++updated;
            for (auto hz : change_tones_hz)
                run.speaker().tone(hz, 1);
            apply_change(changed, entries[i]);
            console.empty_line();
            show_record_panel(console, HeaderWord::changed, changed);
            // A user file that may only be read takes no change, though none
            // would be written into it.
            if (!may_write)
                return platform::write_refused("write", user_file_name);
            return {};
        }));
        if (first_match) {
            if (!cloned)
                TRY(copier.copy(n, record, n));
        } else if (!cloned) {
            TRY(copier.write(n, changed));
        } else {
            TRY(clone_writer.write(n, changed));
            copied.cloned_changes.add(n);
        }
    }
    TRY(copier.flush());
    auto tail_offset = (n - 1) * record_size;
    if (!cloned)
        TRY(copy_rest(user_file.file(), tail_offset, copy.file(), tail_offset, run.interrupts()));
    return copy.flush_to_disk();
}

}

ChangeIndex::ChangeIndex(const ChangeEntries& entries)
    : m_entries(entries)
{
    m_first.fill(no_entry);
    m_next.fill(no_entry);
    // Built from the back so that each chain runs in list order.
    for (std::size_t i = entries.size(); i-- > 0;) {
        auto const& entry = entries[i];
        // A longer name can never equal a record's name; an empty one never
        // matches since an empty name ends the list.
        if (entry.name_length == 0 || entry.name_length >= record_size)
            continue;
        auto& first = m_first[entry.name_hash & (bucket_count - 1)];
        m_next[i] = first;
        first = static_cast<std::uint16_t>(i);
    }
}

void EntryTally::note_match(std::size_t i, bool first_of_record)
{
    auto bit = static_cast<std::uint8_t>(1u << (i % 8));
    m_matched[i / 8] |= bit;
    if (!first_of_record)
        m_repeated[i / 8] |= bit;
}

EntryTally::Marked EntryTally::marked(const Bits& bits, bool set, std::size_t entries)
{
    Marked marked;
    for (std::size_t i = entries; i-- > 0;) {
        if (((bits[i / 8] >> (i % 8)) & 1u) == set) {
            ++marked.count;
            marked.first = i;
        }
    }
    return marked;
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

namespace {

// An item from the change list for the operator's line, quoted, with "..."
// after it when it was longer than what is shown.
void append_item(MessageText& line, std::string_view bytes, bool cut)
{
    line.append_quoted(bytes);
    if (cut)
        line += "...";
}

// The levels of a long item that a warning shows: enough to tell it.
constexpr std::size_t shown_level_bytes = 24;

void append_level(MessageText& line, const LevelItem& level)
{
    auto text = level.text();
    append_item(line, text.substr(0, shown_level_bytes), text.size() > shown_level_bytes);
}

// Of `count` entries of one kind, the first is named: the others are counted.
void append_more(MessageText& line, std::size_t count)
{
    if (count < 2)
        return;
    line += " (also in ";
    line += std::uint64_t { count - 1 };
    line += count == 2 ? " more entry)" : " more entries)";
}

void warn_about_levels(const LevelNote& note, ReportKind kind, std::string_view why, ListWarnings& warnings)
{
    if (note.count == 0)
        return;
    MessageText line("entry ");
    line += std::uint64_t { note.first_entry };
    line += "'s level ";
    append_level(line, note.level);
    line += " was read as ";
    auto bytes = security_bytes(note.value).value_or(SecurityBytes { 0, 0 });
    line += std::uint64_t { bytes.low + 256u * bytes.high };
    line += why;
    append_more(line, note.count);
    warnings.warn(kind, line.view());
}

void append_name(MessageText& line, const ChangeEntry& entry)
{
    auto name = entry.kept_name();
    std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
    append_item(line, bytes, !entry.name_kept_whole());
}

// The run's warnings go to standard error with the change list's name.
class ReportedWarnings final : public ListWarnings {
public:
    explicit ReportedWarnings(Run& run)
        : m_run(run)
    {
    }
    void warn(ReportKind kind, std::string_view reason) override { m_run.report(kind, exchange_file_name, reason); }

private:
    Run& m_run;
};

}

void warn_about_list(const ChangeList& list, ListWarnings& warnings)
{
    warn_about_levels(list.ignored_text, ReportKind::IgnoredText, "; text after a number is ignored", warnings);
    warn_about_levels(list.fractions, ReportKind::RoundedLevel, "; a level is rounded to a whole number", warnings);
    if (list.left_out.name_length != 0) {
        MessageText line("the last entry ");
        append_name(line, list.left_out);
        line += " has no level and was left out";
        warnings.warn(ReportKind::ListReading, line.view());
    }
    if (list.entries.empty() && !list.file_empty)
        warnings.warn(ReportKind::Unmatched, "the file is not empty but holds no entry; no level was changed");
}

namespace {

// "entry 7 gives "NAME"" and what is to be said of it, for the first of
// `marked` and how many more there are.
void warn_about_marked(const ChangeEntries& entries, EntryTally::Marked marked, ReportKind kind,
    std::string_view what, ListWarnings& warnings)
{
    if (marked.count == 0)
        return;
    MessageText line("entry ");
    line += std::uint64_t { marked.first + 1 };
    line += " gives ";
    append_name(line, entries[marked.first]);
    line += what;
    append_more(line, marked.count);
    warnings.warn(kind, line.view());
}

}

void warn_about_matches(const ChangeEntries& entries, const EntryTally& tally, ListWarnings& warnings)
{
    warn_about_marked(entries, tally.repeated(entries.size()), ReportKind::RepeatedName,
        " again; the later level stands", warnings);
    warn_about_marked(entries, tally.unmatched(entries.size()), ReportKind::Unmatched, ", which matched no user",
        warnings);
}

void explain_refusal(const ChangeList& list, ListWarnings& warnings)
{
    MessageText line("entry ");
    line += std::uint64_t { list.refused_entry };
    line += " (line ";
    line += list.refused_line;
    line += ": ";
    append_name(line, list.refused);
    line += ") has no valid security level: ";
    append_level(line, list.refused_level_item);
    // The level that follows an empty name is as a rule the next name.
    if (list.refused.name_length == 0)
        line += "; a blank line or a stray comma shifts every later pair";
    warnings.warn(ReportKind::ListReading, line.view());
}

std::string_view refused_list_message(std::size_t entry_number, MessageBuffer& buffer)
{
    constexpr std::string_view before = "Change list entry ";
    constexpr std::string_view after = " has no valid security level - no changes made.";
    char* at = std::copy(before.begin(), before.end(), buffer.data());
    at = put_decimal(at, entry_number);
    at = std::copy(after.begin(), after.end(), at);
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

platform::Result<ChangedCopy> update_users(Run& run, OpenFiles& open_files, RecordFile& user_file)
{
    run.at(ProgramLine::ChangeListOpen);
    auto& list_file = open_files.keep(std::make_unique<platform::TextReader>(
        TRY(run.files().open(exchange_file_name, platform::OpenMode::ReadOnly))));

    TextReaderSource source(list_file, &run.interrupts());
    // Fixed in size but large for a stack.
    auto list = std::make_unique<ChangeList>();
    TRY(read_list(run, source, *list));
    auto& console = run.console();
    ReportedWarnings warnings(run);
    if (list->verdict == ListVerdict::Refused) {
        explain_refusal(*list, warnings);
        MessageBuffer message;
        console.empty_line();
        console.write_item(refused_list_message(list->refused_entry, message));
        console.end_line();
        run.set_status(ExitStatus::Refused);
        return ChangedCopy();
    }
    if (list->verdict == ListVerdict::MoreThanMax) {
        run.add_closing_notice(long_list_notice);
        run.report(ReportKind::ListReading, exchange_file_name, "more than 300 entries; only the first 300 were applied");
    }
    warn_about_list(*list, warnings);

    run.at(ProgramLine::ChangePass);
    ChangedCopy changed;
    // The file the pass reads, not whatever its name stands for by now; taken
    // before the first record is read, so any later write by another program
    // shows when the file is to be replaced.
    changed.user_file_at_start = TRY(user_file.file().status());
    changed.backup_at_start = TRY(run.files().status(backup_file_name));
    TRY(start_backup_copy(run, open_files, user_file, changed, list->entries.size()));
    EntryTally tally;
    TRY(change_pass(run, user_file, changed, list->entries, source, tally));
    warn_about_matches(list->entries, tally, warnings);
    // Still the change pass: a late write error of the copy is its failure.
    changed.user_file = &open_files.hold(TRY(open_files.take(user_file)->release()));
    TRY(open_files.take(list_file)->close());
    return changed;
}

}

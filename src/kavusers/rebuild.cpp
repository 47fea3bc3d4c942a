#include "kavusers/rebuild.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"

#include <memory>

namespace kavusers {
namespace {

constexpr int deleted_panel_row = 16;
constexpr int drop_tone_ticks = 1;
constexpr int first_drop_tone_hz = 110;
constexpr int second_drop_tone_hz = 300;

struct Counters {
    RecordNumber record = 0;
    std::uint64_t written = 0;
    std::uint64_t deleted = 0;
};

platform::Result<void> keep_user(Run& run, Counters& counters, RecordView record, RecordCopier& copier)
{
    auto& console = run.console();
    ++counters.written;
    TRY(copier.copy(counters.record, record, counters.written));
    show_rebuild_step(console, counters.written, counters.deleted, record);
    return {};
}

void drop_user(Run& run, Counters& counters, RecordView record)
{
    auto& console = run.console();
    ++counters.deleted;
    console.place_cursor(deleted_panel_row, 1);
    run.speaker().tone(first_drop_tone_hz, drop_tone_ticks);
    run.speaker().tone(second_drop_tone_hz, drop_tone_ticks);
    show_record_panel(console, HeaderWord::deleted, record);
}

// The counter line follows the kept users only, so after the last users were
// dropped (or when none was kept) it would show stale counts or none at all.
// Written once more with the final counts; the cursor goes back to where it
// stood, so that whatever follows lands where it would without this line.
void show_final_counts(Console& console, const Counters& counters)
{
    Console::Update update(console);
    auto cursor = console.cursor();
    show_rebuild_counter_row(console, counters.written, counters.deleted);
    console.restore_cursor(cursor);
}

// Fills USERS.TMP from the copy and leaves it complete on disk and closed.
platform::Result<void> write_new_user_file(Run& run, OpenFiles& open_files, RecordFile& copy, RecordFile& new_file)
{
    auto& console = run.console();
    show_title_block(console);
    console.write_item(rebuilding_line);
    console.end_line();

    Counters counters;
    {
        // Kept users go into the new file in runs, from the read buffer; one
        // that the end of the file cuts short is made whole.
        RecordCopier copier(copy, new_file, ShortRecord::FilledUp);
        for (;;) {
            TRY(run.stop_if_interrupted());
            ++counters.record;
            auto record = TRY(copier.read_in_place(counters.record));
            if (record.end_of_list())
                break;
            if (record.security_is_zero())
                drop_user(run, counters, record);
            else
                TRY(keep_user(run, counters, record, copier));
        }
        TRY(copier.flush());
    }
    show_final_counts(console, counters);

    // Whatever lies past the end of the list is not ours to drop: the BBS may
    // keep records there. It follows the kept users byte for byte; gathered
    // records still to be written go to their own offsets before it.
    auto tail_offset = (counters.record - 1) * record_size;
    TRY(copy_rest(copy.file(), tail_offset, new_file.file(), counters.written * record_size, run.interrupts()));

    auto closing = open_files.take(new_file);
    TRY(closing->flush_to_disk());
    return closing->close();
}

// The copy the change pass made becomes the backup: it is on disk already,
// and the rename replaces an earlier backup only by a complete one.
platform::Result<void> keep_backup(Run& run, const platform::FileStatus& copy, const platform::FileStatus& before)
{
    TRY(run.replace_checked(backup_temp_file_name, copy, backup_file_name, before, Run::Again::Update));
    // The backup must be durable before the user file can be replaced.
    return run.files().sync_directory();
}

platform::Result<void> replace_user_file(
    Run& run, OpenFiles& open_files, ChangedCopy& changed, const platform::FileStatus& new_file)
{
    auto& files = run.files();
    auto const& before = changed.user_file_at_start;
    auto*& held = changed.user_file;
    // A rename would replace even a file that may only be read (and drop its
    // mode); the file's own permission decides, as for any other write.
    if (!before.may_write)
        return platform::write_refused("replace", user_file_name);
    // Where the system cannot rename over an open file, the replace's own
    // look is the last word.
    if (held && (!platform::may_hold_replaced_files || !files.replaces_open_files())) {
        open_files.let_go(*held);
        held = nullptr;
    }
    // Looked at by what a write changes, not the change time, which the
    // backup's rename changed itself when USERS.BAC was a second name of the
    // user file.
    TRY(run.replace_checked(new_user_file_name, new_file, user_file_name, before, Run::Again::Update));
    run.at(ProgramLine::ReplacedUserFile);
    // A write through a descriptor held on the old file after the replace
    // looked at it shows here, and only a warning is left to give.
    if constexpr (platform::may_hold_replaced_files) {
        if (held) {
            auto after = held->status();
            if (!after.failed() && !platform::same_writes(before, after.value()))
                run.report(ReportKind::WrittenWhileReplaced, user_file_name,
                    "another program wrote to it while it was being replaced; what it wrote is not in the new "
                    "USERS.BBS");
        }
    }
    // Without this the rename may not survive a power failure.
    return files.sync_directory();
}

}

platform::Result<void> delete_new_user_file(Run& run)
{
    return run.files().remove(new_user_file_name);
}

platform::Result<void> rebuild_user_file(Run& run, OpenFiles& open_files, ChangedCopy& changed)
{
    run.at(ProgramLine::ReopenUserFile);
    // The user file with the changes is the copy, read through the descriptor
    // the change pass wrote it with: its name may stand for another file by
    // now. The user file itself stays as it was until it is replaced whole.
    auto copy_file = TRY(changed.copy->release());
    (void)open_files.take(*changed.copy);
    changed.copy = nullptr;
    if constexpr (platform::files_share_blocks) {
        if (auto changes = changed.cloned_changes.take(); changes && changes->all_listed() && changed.user_file
            && TRY(copy_file->status()).size_bytes == TRY(changed.user_file->status()).size_bytes)
            copy_file = read_mostly_from(std::move(copy_file), *changed.user_file, std::move(changes));
    }
    auto& copy = open_files.keep(std::make_unique<RecordFile>(std::move(copy_file), WritePolicy::Through));

    run.at(ProgramLine::Rebuild);
    // Renaming over a link would put a plain file in its place and leave
    // the file it points to unpurged.
    if (!TRY(run.files().status(user_file_name)).is_regular)
        return platform::failure_of(platform::ErrorNumber::PathAccess, "replace", user_file_name,
            "not a regular file, which is never replaced");
    // Like the user file itself where it is still held, else like the copy,
    // which was made like it.
    auto& like = changed.user_file ? *changed.user_file : copy.file();
    auto new_file = TRY(run.create_temporary(new_user_file_name, like, changed.user_file_at_start.permission_bits));
    auto new_status = TRY(new_file->status());
    auto& new_user_file = open_files.keep(std::make_unique<RecordFile>(std::move(new_file), WritePolicy::Gathered));
    TRY(write_new_user_file(run, open_files, copy, new_user_file));
    // Closed before its rename, which not every system allows on an open file.
    auto closing = open_files.take(copy);
    auto copy_status = TRY(closing->file().status());
    TRY(closing->close());
    // The last point at which a stop leaves USERS.BBS and USERS.BAC as they
    // were; from the backup's rename on the run goes through with the replace.
    TRY(run.last_stop_point());
    // Both names are looked at before either is replaced, so that a change
    // to the user file leaves the backup as it was too; and the new files'
    // names must still be the run's files, not links put there to be renamed
    // into USERS.BAC or USERS.BBS.
    TRY(run.check_unchanged(user_file_name, changed.user_file_at_start, Run::Again::Update));
    TRY(run.check_unchanged(backup_file_name, changed.backup_at_start, Run::Again::Update));
    TRY(run.check_unchanged(backup_temp_file_name, copy_status, Run::Again::Update, Run::Made::ByThisRun));
    TRY(run.check_unchanged(new_user_file_name, new_status, Run::Again::Update, Run::Made::ByThisRun));
    // A node that opened the user file meanwhile would go on writing into
    // the old file once it is replaced.
    if constexpr (platform::tells_open_files) {
        if (changed.user_file && changed.user_file->others_hold_open() == platform::OthersOpen::Yes)
            return platform::Failure::about(user_file_name,
                "was opened by another program during the run (a BBS node?) and was not replaced; run UPDATE when "
                "the board is quiet");
    }
    TRY(keep_backup(run, copy_status, changed.backup_at_start));
    return replace_user_file(run, open_files, changed, new_status);
}

}

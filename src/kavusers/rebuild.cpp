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
    show_rebuild_step(console, counters.written, counters.deleted, record, RecordLifetime::UntilRelease);
    return {};
}

void drop_user(Run& run, Counters& counters, RecordView record)
{
    auto& console = run.console();
    ++counters.deleted;
    console.place_cursor(deleted_panel_row, 1);
    run.speaker().tone(first_drop_tone_hz, drop_tone_ticks);
    run.speaker().tone(second_drop_tone_hz, drop_tone_ticks);
    show_record_panel(console, HeaderWord::deleted, record, RecordLifetime::UntilRelease);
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

// Fills USERS.TMP and leaves it complete on disk and closed.
platform::Result<void> write_new_user_file(Run& run)
{
    auto& console = run.console();
    show_title_block(console);
    console.write_item(rebuilding_line);
    console.end_line();

    Counters counters;
    auto& user_file = *run.user_file;
    {
        // The panels may refer to the records where they lie in the read
        // buffer, until it is filled again.
        Console::RecordScope records(console);
        // Kept users go into the new file in runs, from the read buffer; one
        // that the end of the file cuts short is made whole.
        RecordCopier copier(user_file, *run.new_user_file, ShortRecord::FilledUp);
        for (;;) {
            TRY(run.stop_if_interrupted());
            ++counters.record;
            auto record = TRY(read_for_panels(console, copier, counters.record));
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
    TRY(copy_rest(run.user_file->file(), tail_offset, run.new_user_file->file(), counters.written * record_size,
        run.interrupts()));

    auto new_file = std::move(run.new_user_file);
    TRY(new_file->flush_to_disk());
    return new_file->close();
}

// The copy the change pass made becomes the backup: it is on disk already,
// and the rename replaces an earlier backup only by a complete one.
platform::Result<void> keep_backup(Run& run, const platform::FileStatus& copy)
{
    TRY(run.replace_checked(backup_temp_file_name, copy, backup_file_name, run.backup_at_start, Run::Again::Update));
    // The backup must be durable before the user file can be replaced.
    return run.files().sync_directory();
}

platform::Result<void> replace_user_file(Run& run, const platform::FileStatus& new_file)
{
    auto& files = run.files();
    auto const& before = run.user_file_at_start;
    // A rename would replace even a file that may only be read (and drop its
    // mode); the file's own permission decides, as for any other write.
    if (!before.may_write)
        return platform::write_refused("replace", user_file_name);
    // Where the system cannot rename over an open file, the replace's own
    // look is the last word.
    if (!platform::may_hold_replaced_files || !files.replaces_open_files())
        run.read_user_file.reset();
    // Looked at by what a write changes, not the change time, which the
    // backup's rename changed itself when USERS.BAC was a second name of the
    // user file.
    TRY(run.replace_checked(new_user_file_name, new_file, user_file_name, before, Run::Again::Update));
    run.user_file_replaced = true;
    // A write through a descriptor held on the old file after the replace
    // looked at it shows here, and only a warning is left to give.
    if (platform::may_hold_replaced_files && run.read_user_file) {
        auto after = run.read_user_file->status();
        if (!after.failed() && !platform::same_writes(before, after.value()))
            run.report(ReportKind::WrittenWhileReplaced, user_file_name,
                "another program wrote to it while it was being replaced; what it wrote is not in the new "
                "USERS.BBS");
    }
    // Without this the rename may not survive a power failure.
    return files.sync_directory();
}

}

platform::Result<void> delete_new_user_file(Run& run)
{
    return run.files().remove(new_user_file_name);
}

platform::Result<void> rebuild_user_file(Run& run)
{
    run.at(ProgramLine::ReopenUserFile);
    // The user file with the changes is the copy, read through the descriptor
    // the change pass wrote it with: its name may stand for another file by
    // now. The user file itself stays as it was until it is replaced whole.
    if (!run.backup_copy)
        return platform::file_missing("open", backup_temp_file_name);
    auto copy_file = TRY(run.backup_copy->release());
    run.backup_copy.reset();
#if !KAVUSERS_DOS
    if (auto changes = std::move(run.cloned_changes); changes && changes->all_listed() && run.read_user_file
        && TRY(copy_file->status()).size_bytes == TRY(run.read_user_file->status()).size_bytes)
        copy_file = read_mostly_from(std::move(copy_file), *run.read_user_file, std::move(changes));
#endif
    run.user_file = std::make_unique<RecordFile>(std::move(copy_file), WritePolicy::Through);

    run.at(ProgramLine::Rebuild);
    // Renaming over a link would put a plain file in its place and leave
    // the file it points to unpurged.
    if (!TRY(run.files().status(user_file_name)).is_regular)
        return platform::failure_of(platform::ErrorNumber::PathAccess, "replace", user_file_name,
            "not a regular file, which is never replaced");
    // Like the user file itself where it is still held, else like the copy,
    // which was made like it.
    auto& like = run.read_user_file ? *run.read_user_file : run.user_file->file();
    auto new_file = TRY(run.create_temporary(new_user_file_name, like, run.user_file_at_start.permission_bits));
    auto new_status = TRY(new_file->status());
    run.new_user_file = std::make_unique<RecordFile>(std::move(new_file), WritePolicy::Gathered);
    TRY(write_new_user_file(run));
    // Closed before its rename, which not every system allows on an open file.
    auto copy = std::move(run.user_file);
    auto copy_status = TRY(copy->file().status());
    TRY(copy->close());
    // The last point at which a stop leaves USERS.BBS and USERS.BAC as they
    // were; from the backup's rename on the run goes through with the replace.
    TRY(run.last_stop_point());
    // Both names are looked at before either is replaced, so that a change
    // to the user file leaves the backup as it was too; and the new files'
    // names must still be the run's files, not links put there to be renamed
    // into USERS.BAC or USERS.BBS.
    TRY(run.check_unchanged(user_file_name, run.user_file_at_start, Run::Again::Update));
    TRY(run.check_unchanged(backup_file_name, run.backup_at_start, Run::Again::Update));
    TRY(run.check_unchanged(backup_temp_file_name, copy_status, Run::Again::Update, Run::Made::ByThisRun));
    TRY(run.check_unchanged(new_user_file_name, new_status, Run::Again::Update, Run::Made::ByThisRun));
    // A node that opened the user file meanwhile would go on writing into
    // the old file once it is replaced.
    if constexpr (platform::tells_open_files) {
        if (run.read_user_file && run.read_user_file->others_hold_open() == platform::OthersOpen::Yes)
            return platform::Failure::about(user_file_name,
                "was opened by another program during the run (a BBS node?) and was not replaced; run UPDATE when "
                "the board is quiet");
    }
    TRY(keep_backup(run, copy_status));
    return replace_user_file(run, new_status);
}

}

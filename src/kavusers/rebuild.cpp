#include "kavusers/rebuild.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"

#include <cerrno>
#include <vector>

namespace kavusers {
namespace {

// Large pieces keep the backup copy at the disk's pace; the buffer lives only
// for the copy, so memory does not grow with the user file.
constexpr std::size_t copy_block_bytes = 1024 * 1024;

constexpr int deleted_panel_row = 16;
constexpr int drop_tone_ticks = 1;
constexpr int first_drop_tone_hz = 110;
constexpr int second_drop_tone_hz = 300;

// Copies `from` from `from_offset` to its end into `to` at `to_offset` on;
// nothing when `from` ends before `from_offset`.
void copy_rest(platform::File& from, std::uint64_t from_offset, platform::File& to, std::uint64_t to_offset)
{
    std::vector<std::uint8_t> block(copy_block_bytes);
    for (;;) {
        auto got = from.read_at(from_offset, block);
        if (got > 0)
            to.write_at(to_offset, std::span<const std::uint8_t>(block.data(), got));
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < block.size())
            return;
        from_offset += got;
        to_offset += got;
    }
}

struct Counters {
    RecordNumber record = 0;
    std::uint64_t written = 0;
    std::uint64_t deleted = 0;
};

void keep_user(Run& run, Counters& counters, const UserRecord& record)
{
    auto& console = run.console();
    ++counters.written;
    run.new_user_file->write_record(counters.written, record);
    Console::Update update(console);
    show_rebuild_counter_line(console, counters.written, counters.deleted);
    console.empty_line();
    show_record_panel(console, HeaderWord::copied, record);
}

void drop_user(Run& run, Counters& counters, const UserRecord& record)
{
    auto& console = run.console();
    ++counters.deleted;
    console.place_cursor(deleted_panel_row, 1);
    run.speaker().tone(first_drop_tone_hz, drop_tone_ticks);
    run.speaker().tone(second_drop_tone_hz, drop_tone_ticks);
    show_record_panel(console, HeaderWord::deleted, record);
}

// Fills USERS.TMP and leaves it complete on disk and closed.
void write_new_user_file(Run& run)
{
    auto& console = run.console();
    show_title_block(console);
    console.write_item(rebuilding_line);
    console.end_line();

    Counters counters;
    UserRecord record;
    for (;;) {
        ++counters.record;
        run.user_file->read_record(counters.record, record);
        if (record.end_of_list())
            break;
        if (record.security_is_zero())
            drop_user(run, counters, record);
        else
            keep_user(run, counters, record);
    }

    // Whatever lies past the end of the list is not ours to drop: the BBS may
    // keep records there. It follows the kept users byte for byte; gathered
    // records still to be written go to their own offsets before it.
    auto tail_offset = (counters.record - 1) * record_size;
    copy_rest(run.user_file->file(), tail_offset, run.new_user_file->file(), counters.written * record_size);

    auto new_file = std::move(run.new_user_file);
    new_file->flush_to_disk();
    new_file->close();
}

// A new file in the user file's place: no wider access than it (it holds
// passwords), and the same owner, so that a BBS running under its own account
// can still open the file that a sysop's run as root put there.
std::unique_ptr<platform::File> create_like(
    platform::Files& files, std::string_view name, const platform::FileStatus& like)
{
    auto file = files.open(name, platform::OpenMode::CreateExclusive, like.permission_bits);
    file->set_owner(like.owner_id, like.group_id);
    return file;
}

void keep_backup(Run& run, const platform::FileStatus& user_file_status)
{
    auto& files = run.files();
    if (files.status(backup_temp_file_name).exists)
        files.remove(backup_temp_file_name);
    auto backup = create_like(files, backup_temp_file_name, user_file_status);
    copy_rest(run.user_file->file(), 0, *backup, 0);
    backup->sync();
    backup->close();
    files.rename(backup_temp_file_name, backup_file_name);
    // The backup must be durable before the user file can be replaced.
    files.sync_directory();
}

void replace_user_file(Run& run)
{
    auto& files = run.files();
    auto user_file = std::move(run.user_file);
    bool may_write = user_file->writable();
    user_file->close();
    // A rename would replace even a file that may only be read (and drop its
    // mode); the file's own permission decides, as for any other write.
    if (!may_write)
        platform::throw_errno(EACCES, "replace", user_file_name);
    files.rename(new_user_file_name, user_file_name);
    // Without this the rename may not survive a power failure.
    files.sync_directory();
}

}

void delete_new_user_file(Run& run)
{
    run.files().remove(new_user_file_name);
}

void rebuild_user_file(Run& run)
{
    run.at(ProgramLine::ReopenUserFile);
    run.user_file = open_user_file(run.files(), user_file_name);

    run.at(ProgramLine::Rebuild);
    auto status = run.files().status(user_file_name);
    // Renaming over a link would put a plain file in its place and leave
    // the file it points to unpurged.
    if (!status.is_regular)
        platform::throw_errno(EINVAL, "replace", user_file_name);
    run.new_user_file = std::make_unique<RecordFile>(
        create_like(run.files(), new_user_file_name, status), WritePolicy::Gathered);
    write_new_user_file(run);
    keep_backup(run, status);
    replace_user_file(run);
}

}

#include "kavusers/export.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"
#include "kavusers/screen.hpp"
#include "kavusers/text.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {
namespace {

// The exchange file holds passwords in the clear.
constexpr std::uint32_t exchange_file_permissions = 0600;
constexpr std::uint32_t owner_write_bit = 0200;

char* put_text(char* at, RecordView record, TextField field)
{
    auto text = record.text(field);
    *at++ = '"';
    // A text that fits is copied in one fixed-size piece: no field's text
    // starts within that many bytes of the record's end, and the line's room
    // takes what lies past the text.
    if (text.size() <= export_line_scratch_bytes)
        std::memcpy(at, text.data(), export_line_scratch_bytes);
    else
        std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    return at;
}

static_assert(static_cast<std::size_t>(TextField::time) + 1 + export_line_scratch_bytes <= record_size);

char* put_free_format(char* at, std::int16_t value)
{
    *at++ = value < 0 ? '-' : ' ';
    int magnitude = value < 0 ? -static_cast<int>(value) : value;
    at = put_decimal(at, static_cast<std::uint64_t>(magnitude));
    *at++ = ' ';
    return at;
}

}

std::uint32_t exchange_permissions(std::optional<std::uint32_t> own_bits, std::uint32_t user_file_bits)
{
    // The owner keeps the right to write it, so that the next export can
    // empty it even when the user file may only be read.
    return own_bits.value_or(exchange_file_permissions) & (user_file_bits | owner_write_bit);
}

char* put_export_line(RecordView record, char* at)
{
    // This runs once per user of files of a million users.
    *at++ = '"';
    *at++ = '"';
    *at++ = ',';
    at = put_text(at, record, TextField::name);
    *at++ = ',';
    at = put_text(at, record, TextField::password);
    *at++ = ',';
    at = put_free_format(at, record.security());
    *at++ = ',';
    at = put_text(at, record, TextField::time);
    *at++ = '\r';
    *at++ = '\n';
    return at;
}

std::string_view export_line(RecordView record, ExportLineBuffer& buffer)
{
    auto end = put_export_line(record, buffer.data());
    return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

namespace {

platform::Result<void> write_users(Run& run, RecordFile& user_file, platform::TextWriter& writer)
{
    auto& console = run.console();
    for (RecordNumber n = 1;; ++n) {
        TRY(run.stop_if_interrupted());
        auto record = TRY(user_file.read_in_place(n));
        if (record.end_of_list())
            return {};
        show_export_step(console, n, record);
        // Straight into the writer's buffer.
        auto* room = reinterpret_cast<char*>(TRY(writer.room(export_line_room)));
        writer.commit(static_cast<std::size_t>(put_export_line(record, room) - room));
    }
}

// The lines written so far go on the disk and take KAVUSERS.DAT's name,
// unless another program changed that file since the export began (it may
// hold a change list that is not yet applied). What reached the file goes
// in place even after a failure that ended the writing (`result`), and that
// failure is the one answered; only a KAVUSERS.DAT that could not be replaced
// is answered instead, since the operator must then not look for the lines
// in it.
platform::Result<void> put_in_place(Run& run, std::unique_ptr<platform::TextWriter> output,
    const platform::FileStatus& before, platform::Result<void> result)
{
    // However the writing ended, what it wrote goes in place.
    run.files().stop_lookups_on(nullptr);
    auto keep_first = [&](platform::Result<void> next) {
        if (!result.failed())
            result = std::move(next);
    };
    keep_first(output->sync());
    // Which file the run made, for the replace to tell it from one put in
    // its place to be renamed into KAVUSERS.DAT.
    auto made = output->file().status();
    keep_first(output->close());
    TRY(run.replace_checked(export_temp_file_name, TRY(std::move(made)), exchange_file_name, before, Run::Again::Read));
    keep_first(run.files().sync_directory());
    return result;
}

}

platform::Result<void> export_users(Run& run, OpenFiles& open_files, RecordFile& user_file)
{
    auto& files = run.files();
    // Looked at by its name only: a link there is replaced, never followed.
    auto before = TRY(files.status(exchange_file_name));
    // A FIFO, device or folder there is some other program's; a link is
    // only a name.
    if (before.exists && !before.is_regular && !before.is_symlink)
        return platform::failure_of(
            platform::ErrorNumber::BadFileMode, "open", exchange_file_name, "not a regular file");
    // A leftover of a killed export; one that cannot go makes the new file
    // fail as existing.
    (void)files.remove(export_temp_file_name);
    auto user_file_status = TRY(user_file.file().status());
    auto bits = exchange_permissions(
        before.is_regular ? std::optional(before.permission_bits) : std::nullopt, user_file_status.permission_bits);
    auto exchange = TRY(run.create_temporary(export_temp_file_name, user_file.file(), bits));
    auto& output = open_files.keep(std::make_unique<platform::TextWriter>(std::move(exchange)));

    // Stopped or failed part way, the lines written so far still go in place,
    // as they would have in a file written where it stands. Taken back from
    // the open files first: after a failed close the normal end must not try
    // this file a second time.
    auto written = write_users(run, user_file, output);
    return put_in_place(run, open_files.take(output), before, std::move(written));
}

}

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

char* put_text(char* at, std::span<const std::uint8_t> text)
{
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    return at;
}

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

platform::Result<void> limit_access(platform::File& exchange, bool existed, const platform::FileStatus& user_file)
{
    // The file is still empty here, so no password is ever in it with wider
    // access than the user file allows.
    auto own = TRY(exchange.status()).permission_bits;
    auto wanted = exchange_permissions(existed ? std::optional(own) : std::nullopt, user_file.permission_bits);
    if (wanted != own)
        TRY(exchange.set_permissions(wanted));
    return exchange.set_owner(user_file.owner_id, user_file.group_id);
}

std::string_view export_line(const UserRecord& record, ExportLineBuffer& buffer)
{
    // Raw writes into a buffer sized for the longest line: this runs once per
    // user of files of a million users.
    char* at = buffer.data();
    at = std::copy_n("\"\",", 3, at);
    at = put_text(at, record.text(TextField::name));
    *at++ = ',';
    at = put_text(at, record.text(TextField::password));
    *at++ = ',';
    at = put_free_format(at, record.security());
    *at++ = ',';
    at = put_text(at, record.text(TextField::time));
    *at++ = '\r';
    *at++ = '\n';
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

platform::Result<void> export_users(Run& run)
{
    auto& console = run.console();
    auto& files = run.files();
    bool existed = TRY(files.status(exchange_file_name)).exists;
    auto exchange = TRY(files.open(exchange_file_name, platform::OpenMode::CreateOrTruncate, exchange_file_permissions));
    auto user_file_status = TRY(run.user_file->file().status());
    TRY(limit_access(*exchange, existed, user_file_status));
    run.exchange_output = std::make_unique<platform::TextWriter>(std::move(exchange));

    UserRecord record;
    ExportLineBuffer line;
    for (RecordNumber n = 1;; ++n) {
        TRY(run.stop_if_interrupted());
        TRY(run.user_file->read_record(n, record));
        if (record.end_of_list())
            break;
        {
            // One offer to the terminal for the whole user.
            Console::Update update(console);
            show_export_counter_line(console, n);
            console.empty_line();
            show_record_panel(console, HeaderWord::read, record);
        }
        TRY(run.exchange_output->write(export_line(record, line)));
    }

    // Taken out of the run first: after a failed close the normal end must not
    // try this file a second time.
    auto output = std::move(run.exchange_output);
    return output->close();
}

}

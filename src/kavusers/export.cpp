#include "kavusers/export.hpp"

#include "kavusers/run.hpp"
#include "kavusers/names.hpp"
#include "kavusers/screen.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kavusers {
namespace {

// The exchange file holds passwords in the clear.
constexpr std::uint32_t exchange_file_permissions = 0600;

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
    at = std::to_chars(at, at + 5, magnitude).ptr;
    *at++ = ' ';
    return at;
}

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

std::string export_line(const UserRecord& record)
{
    ExportLineBuffer buffer;
    return std::string(export_line(record, buffer));
}

void export_users(Run& run)
{
    auto& console = run.console();
    run.exchange_output = std::make_unique<platform::TextWriter>(
        run.files().open(exchange_file_name, platform::OpenMode::CreateOrTruncate, exchange_file_permissions));

    UserRecord record;
    ExportLineBuffer line;
    for (RecordNumber n = 1;; ++n) {
        run.stop_if_interrupted();
        run.user_file->read_record(n, record);
        if (record.end_of_list())
            break;
        {
            // One offer to the terminal for the whole user.
            Console::Update update(console);
            show_export_counter_line(console, n);
            console.empty_line();
            show_record_panel(console, HeaderWord::read, record);
        }
        run.exchange_output->write(export_line(record, line));
    }

    // Taken out of the run first: after a failed close the normal end must not
    // try this file a second time.
    auto exchange = std::move(run.exchange_output);
    exchange->close();
}

}

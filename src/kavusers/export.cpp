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

std::uint8_t* put_text(std::uint8_t* at, RecordView record, TextField field)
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

std::uint8_t* put_free_format(std::uint8_t* at, std::int16_t value)
{
    *at++ = value < 0 ? '-' : ' ';
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
    char digits[5];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    at = std::copy(digits, end, at);
    *at++ = ' ';
    return at;
}

static_assert(static_cast<std::size_t>(TextField::time) + 1 + export_line_scratch_bytes <= record_size);

}

std::uint8_t* put_export_line(RecordView record, std::uint8_t* at)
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
    return std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(end - buffer.data()));
}

std::string export_line(RecordView record)
{
    ExportLineBuffer buffer;
    return std::string(export_line(record, buffer));
}

void export_users(Run& run)
{
    auto& console = run.console();
    run.exchange_output = std::make_unique<platform::TextWriter>(
        run.files().open(exchange_file_name, platform::OpenMode::CreateOrTruncate, exchange_file_permissions));

    auto& user_file = *run.user_file;
    auto& writer = *run.exchange_output;
    {
        // The panels may refer to the records where they lie in the read
        // buffer, until it is filled again.
        Console::RecordScope records(console);
        for (RecordNumber n = 1;; ++n) {
            run.stop_if_interrupted();
            auto record = read_for_panels(console, user_file, n);
            if (record.end_of_list())
                break;
            show_export_step(console, n, record, RecordLifetime::UntilRelease);
            // Straight into the writer's buffer.
            auto* room = writer.room(export_line_room);
            writer.commit(static_cast<std::size_t>(put_export_line(record, room) - room));
        }
    }

    // Taken out of the run first: after a failed close the normal end must not
    // try this file a second time.
    auto exchange = std::move(run.exchange_output);
    exchange->close();
}

}

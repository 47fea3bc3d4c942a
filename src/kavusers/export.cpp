#include "kavusers/export.hpp"

#include "kavusers/driver.hpp"
#include "kavusers/names.hpp"
#include "kavusers/screen.hpp"

#include <charconv>

namespace kavusers {
namespace {

// The exchange file holds passwords in the clear.
constexpr std::uint32_t exchange_file_permissions = 0600;

void append_text(std::string& line, std::span<const std::uint8_t> text)
{
    line += '"';
    line.append(reinterpret_cast<const char*>(text.data()), text.size());
    line += '"';
}

// The free-format number without a string of its own per record.
void append_free_format(std::string& line, std::int16_t value)
{
    line += value < 0 ? '-' : ' ';
    char digits[8];
    int magnitude = value < 0 ? -static_cast<int>(value) : value;
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude);
    line.append(digits, end);
    line += ' ';
}

}

void export_line(const UserRecord& record, std::string& line)
{
    line.clear();
    line += "\"\",";
    append_text(line, record.text(TextField::name));
    line += ',';
    append_text(line, record.text(TextField::password));
    line += ',';
    append_free_format(line, record.security());
    line += ',';
    append_text(line, record.text(TextField::time));
    line += "\r\n";
}

std::string export_line(const UserRecord& record)
{
    std::string line;
    export_line(record, line);
    return line;
}

void export_users(Run& run)
{
    auto& console = run.console();
    run.exchange_output = std::make_unique<platform::TextWriter>(
        run.files().open(exchange_file_name, platform::OpenMode::CreateOrTruncate, exchange_file_permissions));

    UserRecord record;
    std::string line;
    for (RecordNumber n = 1;; ++n) {
        run.user_file->read_record(n, record);
        if (record.end_of_list())
            break;
        show_export_counter_line(console, n);
        console.empty_line();
        show_record_panel(console, HeaderWord::read, record);
        export_line(record, line);
        run.exchange_output->write(line);
    }

    // Taken out of the run first: after a failed close the normal end must not
    // try this file a second time.
    auto exchange = std::move(run.exchange_output);
    exchange->close();
}

}

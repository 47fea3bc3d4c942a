// usersbbs list: the records of a user file as an aligned table, read as
// kavusers reads them (a cut-short last record padded with zeros), so a sysop
// sees what an export or update will see.
#include "kavusers/names.hpp"
#include "kavusers/record.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"
#include "usersbbs/command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kavusers::usersbbs {
namespace {

// The rooms the record gives the two texts; a damaged length byte makes a
// longer text, which pushes the rest of its row to the right.
constexpr std::size_t name_width = 37;
constexpr std::size_t from_width = 30;
constexpr std::size_t security_width = 8;
constexpr std::size_t deleted_width = 7;
constexpr std::size_t column_gap = 2;

constexpr std::size_t read_records = 4096;
constexpr std::size_t output_flush_bytes = 64 * 1024;

// The listing on standard output; false once it cannot be written (the
// error is told then).
class Output {
public:
    std::string& text() { return m_text; }
    bool flush_if_full() { return m_text.size() < output_flush_bytes || flush(); }
    bool flush()
    {
        bool written = m_text.empty() || std::fwrite(m_text.data(), 1, m_text.size(), stdout) == m_text.size();
        m_text.clear();
        if (!written || std::fflush(stdout) != 0) {
            fail(std::string("cannot write the listing: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    std::string m_text;
};

void pad(std::string& out, std::size_t used, std::size_t width)
{
    if (used < width)
        out.append(width - used, ' ');
}

void left(std::string& out, std::string_view text, std::size_t width)
{
    out += text;
    pad(out, text.size(), width);
}

void right(std::string& out, std::string_view text, std::size_t width)
{
    pad(out, text.size(), width);
    out += text;
}

// Control bytes and the upper half become their PC glyphs, so a damaged
// record can neither drive the terminal nor break the table. The width is
// counted in glyphs, not in the bytes of their UTF-8 form.
void glyphs(std::string& out, std::span<const std::uint8_t> text, std::size_t width)
{
    std::size_t count = 0;
    for (auto byte : text) {
        auto glyph = platform::cp437_glyph(byte);
        out += glyph;
        count += static_cast<std::size_t>(
            std::count_if(glyph.begin(), glyph.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    pad(out, count, width);
}

std::size_t digits(std::uint64_t value)
{
    return std::to_string(value).size();
}

void trim_row(std::string& out, std::size_t row_start)
{
    auto end = out.find_last_not_of(' ');
    out.resize(end == std::string::npos || end < row_start ? row_start : end + 1);
    out += '\n';
}

}

int list_command(Arguments arguments)
{
    if (arguments.size() > 1)
        return usage_error("list takes one user file; '" + std::string(arguments[1]) + "' is one word too many");
    auto given = arguments.empty() ? std::string(user_file_name) : std::string(arguments[0]);
    if (int refused = work_as_owner_on_the_way(directory_of(given)))
        return refused;
    auto found = file_on_disk(given);
    if (!found.refusal.empty())
        return fail(found.refusal);
    if (refuse_unless_regular(found.path))
        return usage_error_status;
    auto files = platform::make_files();
    auto opened = open_found(*files, found);
    if (opened.failed())
        return fail(opened.failure());
    auto file = opened.release_value();
    auto status = file->status();
    if (status.failed())
        return fail(status.failure());
    // The number column is as wide as the last number: the records of the
    // file that was opened, whatever its name. One that grows meanwhile is
    // still listed whole.
    auto size = status.value().size_bytes;
    std::size_t number_width = std::max<std::size_t>(1, digits((size + record_size - 1) / record_size));

    Output output;
    auto& out = output.text();
    // Headings only over rows: a file without a record is its count alone.
    auto head_the_table = [&] {
        right(out, "#", number_width);
        out.append(column_gap, ' ');
        left(out, "Name", name_width);
        out.append(column_gap, ' ');
        left(out, "From", from_width);
        out.append(column_gap, ' ');
        right(out, "Security", security_width);
        out.append(column_gap, ' ');
        out += "Deleted\n";
    };

    std::vector<std::uint8_t> buffer(read_records * record_size);
    std::uint64_t offset = 0;
    RecordNumber n = 0;
    RecordNumber list_users = 0;
    bool past_end = false;
    std::string number;
    for (;;) {
        auto read = file->read_at(offset, buffer);
        if (read.failed())
            return fail(read.failure());
        auto got = read.value();
        offset += got;
        for (std::size_t at = 0; at < got; at += record_size) {
            auto have = std::min(record_size, got - at);
            UserRecord record;
            std::memcpy(record.bytes.data(), buffer.data() + at, have);
            if (n++ == 0)
                head_the_table();
            bool ends_list = !past_end && record.end_of_list();
            past_end = past_end || ends_list;
            if (!past_end)
                ++list_users;

            auto row_start = out.size();
            number = std::to_string(n);
            right(out, number, number_width);
            out.append(column_gap, ' ');
            glyphs(out, record.text(TextField::name), name_width);
            out.append(column_gap, ' ');
            glyphs(out, record.text(TextField::from), from_width);
            out.append(column_gap, ' ');
            right(out, std::to_string(record.security()), security_width);
            out.append(column_gap, ' ');
            left(out, record.is_deleted() ? "YES" : "NO", deleted_width);
            if (ends_list)
                out += "  (end of the list)";
            else if (past_end)
                out += "  (after the end of the list)";
            if (have < record_size)
                out += "  (cut short: " + std::to_string(have) + " of " + std::to_string(record_size) + " bytes)";
            trim_row(out, row_start);
            if (!output.flush_if_full())
                return tool_error_status;
        }
        // read_at gives fewer bytes than asked for only at the end of the file.
        if (got < buffer.size())
            break;
    }
    auto closed = file->close();
    if (closed.failed())
        return fail(closed.failure());

    out += std::to_string(n) + (n == 1 ? " record, " : " records, ") + std::to_string(list_users)
        + (list_users == 1 ? " user" : " users") + " in the list\n";
    return output.flush() ? 0 : tool_error_status;
}

}

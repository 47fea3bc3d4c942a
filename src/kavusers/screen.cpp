#include "kavusers/screen.hpp"

#include "kavusers/text.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {

using platform::screen_columns;

namespace {

constexpr int scroll_bottom_row = 24;
constexpr std::size_t panel_label_columns = 20;

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::uint64_t magnitude_of(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// A line built with the count picture is written without the fit rule, so
// writing it piece by piece gives the same cells as writing it whole.
void write_count(Console& console, std::uint64_t value)
{
    char picture[32];
    console.write_text(count_picture(static_cast<std::int64_t>(value), picture));
}

constexpr std::string_view twenty_spaces = "                    ";

// The first `count` (at most 20) of them.
std::string_view spaces(std::size_t count)
{
    return std::string_view(twenty_spaces.data(), std::min(count, twenty_spaces.size()));
}

// Blanks to write as items: runs of 20.
void write_blanks(Console& console, std::size_t blanks, bool as_item)
{
    for (; blanks > 0;) {
        auto run = std::min(blanks, twenty_spaces.size());
        if (as_item)
            console.write_item(spaces(run));
        else
            console.write_text(spaces(run));
        blanks -= run;
    }
}

std::string_view header_label(HeaderWord header)
{
    switch (header) {
    case HeaderWord::read:
        return "READ:     Name....: ";
    case HeaderWord::changed:
        return "CHANGED:  Name....: ";
    case HeaderWord::copied:
        return "COPIED:   Name....: ";
    case HeaderWord::deleted:
        return "DELETED:  Name....: ";
    }
    return "READ:     Name....: ";
}

void panel_line(Console& console, std::string_view label, std::span<const std::uint8_t> value)
{
    console.write_panel_line(label, value, twenty_spaces.size());
}

}

Console::Console(platform::Terminal& terminal)
    : m_terminal(terminal)
{
}

void Console::clear_screen()
{
    for (auto& row : m_state.cells)
        row.fill(' ');
    m_state.cursor_row = 1;
    m_state.cursor_column = 1;
    ++m_state.clear_count;
    changed();
}

void Console::place_cursor(int row, int column)
{
    m_state.cursor_row = std::clamp(row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(column, 1, screen_columns);
    changed();
}

void Console::restore_cursor(Cursor cursor)
{
    m_state.cursor_row = std::clamp(cursor.row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(cursor.column, 1, screen_columns + 1);
    changed();
}

void Console::write_text(std::span<const std::uint8_t> text)
{
    // Whole runs per row: this is the inner loop of every pass.
    std::size_t done = 0;
    while (done < text.size()) {
        if (m_state.cursor_column > screen_columns) {
            m_state.cursor_column = 1;
            ++m_state.cursor_row;
            scroll_if_below();
        }
        auto room = static_cast<std::size_t>(screen_columns - m_state.cursor_column + 1);
        auto run = std::min(room, text.size() - done);
        std::memcpy(&m_state.cells[m_state.cursor_row - 1][m_state.cursor_column - 1], text.data() + done, run);
        m_state.cursor_column += static_cast<int>(run);
        done += run;
    }
    changed();
}

void Console::write_text(std::string_view text)
{
    write_text(bytes_of(text));
}

void Console::write_item(std::span<const std::uint8_t> item)
{
    auto columns_left = static_cast<std::size_t>(screen_columns - m_state.cursor_column + 1);
    if (m_state.cursor_column != 1 && item.size() > columns_left)
        end_line();
    write_text(item);
}

void Console::write_panel_line(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks)
{
    // The common case, a line that fits its row from column 1 and ends above
    // the bottom row: no item can meet the fit rule and nothing scrolls. The
    // fixed label width lets the compiler copy it without a call.
    if (label.size() == panel_label_columns && m_state.cursor_column == 1 && m_state.cursor_row < scroll_bottom_row
        && panel_label_columns + value.size() + blanks <= static_cast<std::size_t>(screen_columns)) {
        auto* cell = m_state.cells[m_state.cursor_row - 1].data();
        std::memcpy(cell, label.data(), panel_label_columns);
        std::memcpy(cell + panel_label_columns, value.data(), value.size());
        std::memset(cell + panel_label_columns + value.size(), ' ', blanks);
        ++m_state.cursor_row;
        changed();
        return;
    }
    Update update(*this);
    write_item(label);
    write_item(value);
    // One item of blanks, so that the fit rule sees it whole.
    if (blanks <= twenty_spaces.size())
        write_item(spaces(blanks));
    else
        write_blanks(*this, blanks, true);
    end_line();
}

void Console::write_item(std::string_view item)
{
    write_item(bytes_of(item));
}

void Console::end_line()
{
    m_state.cursor_column = 1;
    ++m_state.cursor_row;
    scroll_if_below();
    changed();
}

void Console::scroll_if_below()
{
    if (m_state.cursor_row <= scroll_bottom_row)
        return;
    auto& cells = m_state.cells;
    std::copy(cells.begin() + 1, cells.begin() + scroll_bottom_row, cells.begin());
    cells[scroll_bottom_row - 1].fill(' ');
    m_state.cursor_row = scroll_bottom_row;
}

void Console::show_exactly()
{
    m_terminal.show(m_state, platform::Frame::Exact);
}

void Console::finish()
{
    m_terminal.finish(m_state);
}

std::string_view free_format(std::int64_t value, std::span<char, 24> buffer)
{
    char* at = buffer.data();
    *at++ = value < 0 ? '-' : ' ';
    at = put_decimal(at, magnitude_of(value));
    *at++ = ' ';
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer)
{
    // Digits from the right, a comma before every fourth.
    char* end = buffer.data() + buffer.size();
    char* at = end;
    auto magnitude = magnitude_of(value);
    int digits = 0;
    do {
        if (digits != 0 && digits % 3 == 0)
            *--at = ',';
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    auto length = static_cast<std::size_t>(end - at);
    if (length <= 7) {
        while (end - at < 7)
            *--at = ' ';
    } else {
        *--at = '%';
    }
    return std::string_view(at, static_cast<std::size_t>(end - at));
}

void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number)
{
    char number[24];
    console.write_item(free_format(error_number, number));
    int used = console.state().cursor_column - 1;
    int blanks = 14 - used % 14;
    if (screen_columns - used < blanks + 14)
        console.end_line();
    else
        write_blanks(console, static_cast<std::size_t>(blanks), false);
    console.write_item(free_format(line_number, number));
    console.end_line();
}

void show_title_block(Console& console)
{
    Console::Update update(console);
    console.clear_screen();
    console.write_item(title_line);
    console.end_line();
    console.write_item(credit_line);
    console.end_line();
    console.empty_line();
}

void show_export_counter_line(Console& console, std::uint64_t users_read)
{
    Console::Update update(console);
    console.place_cursor(4, 1);
    console.write_text("Total Users Read: ");
    write_count(console, users_read);
    console.end_line();
}

void show_change_list_counter_line(Console& console, std::uint64_t entries_read)
{
    Console::Update update(console);
    console.place_cursor(4, 1);
    console.write_item("Total Required Changes: ");
    char number[24];
    console.write_item(free_format(static_cast<std::int64_t>(entries_read), number));
    console.end_line();
}

void show_check_counter_line(Console& console, std::uint64_t users_examined, std::uint64_t updates_made)
{
    Console::Update update(console);
    console.place_cursor(4, 1);
    console.write_text("Total Users Checked: ");
    write_count(console, users_examined);
    console.write_text("   Updated: ");
    write_count(console, updates_made);
    console.end_line();
}

void show_rebuild_counter_line(Console& console, std::uint64_t written, std::uint64_t deleted)
{
    Console::Update update(console);
    console.place_cursor(6, 1);
    console.write_text("Total Users Re-Written: ");
    write_count(console, written);
    console.write_text("     Deleted ");
    write_count(console, deleted);
    console.end_line();
}

void show_record_panel(Console& console, HeaderWord header, const UserRecord& record)
{
    // A text is at most the 183 bytes after the name's length byte.
    static constexpr auto stars = [] {
        std::array<std::uint8_t, record_size> all {};
        all.fill('*');
        return all;
    }();
    Console::Update update(console);
    panel_line(console, header_label(header), record.text(TextField::name));
    panel_line(console, "          From....: ", record.text(TextField::from));
    panel_line(console, "          Password: ",
        std::span<const std::uint8_t>(stars.data(), record.text(TextField::password).size()));
    panel_line(console, "          Time....: ", record.text(TextField::time));
    panel_line(console, "          Phone...: ", record.text(TextField::phone));
    char security[24];
    panel_line(console, "          Security: ", bytes_of(free_format(record.security(), security)));
    console.write_panel_line("          Deleted.: ", bytes_of(record.is_deleted() ? "YES" : "NO "), 0);
}

}

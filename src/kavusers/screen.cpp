#include "kavusers/screen.hpp"

#include <algorithm>

namespace kavusers {

using platform::screen_columns;

namespace {

constexpr int scroll_bottom_row = 24;

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::string group_thousands(std::uint64_t magnitude)
{
    std::string digits = std::to_string(magnitude);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::uint64_t magnitude_of(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void write_counter_line(Console& console, int row, std::string_view text)
{
    // Built with the count picture, so written without the fit rule.
    console.place_cursor(row, 1);
    console.write_text(text);
    console.end_line();
}

constexpr std::string_view twenty_spaces = "                    ";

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
    console.write_item(label);
    console.write_item(value);
    console.write_item(twenty_spaces);
    console.end_line();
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

void Console::put(std::uint8_t byte)
{
    if (m_state.cursor_column > screen_columns) {
        m_state.cursor_column = 1;
        ++m_state.cursor_row;
        scroll_if_below();
    }
    m_state.cells[m_state.cursor_row - 1][m_state.cursor_column - 1] = byte;
    ++m_state.cursor_column;
}

void Console::write_text(std::span<const std::uint8_t> text)
{
    for (auto byte : text)
        put(byte);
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

std::string free_format(std::int64_t value)
{
    std::string text(1, value < 0 ? '-' : ' ');
    text += std::to_string(magnitude_of(value));
    text += ' ';
    return text;
}

std::string count_picture(std::int64_t value)
{
    std::string text = group_thousands(magnitude_of(value));
    if (value < 0)
        text.insert(0, 1, '-');
    if (text.size() <= 7)
        return std::string(7 - text.size(), ' ') + text;
    return "%" + text;
}

void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number)
{
    console.write_item(free_format(error_number));
    int used = console.state().cursor_column - 1;
    int blanks = 14 - used % 14;
    if (screen_columns - used < blanks + 14)
        console.end_line();
    else
        console.write_text(std::string(static_cast<std::size_t>(blanks), ' '));
    console.write_item(free_format(line_number));
    console.end_line();
}

void show_title_block(Console& console)
{
    console.clear_screen();
    console.write_item(title_line);
    console.end_line();
    console.write_item(credit_line);
    console.end_line();
    console.empty_line();
}

void show_export_counter_line(Console& console, std::uint64_t users_read)
{
    write_counter_line(console, 4, "Total Users Read: " + count_picture(static_cast<std::int64_t>(users_read)));
}

void show_change_list_counter_line(Console& console, std::uint64_t entries_read)
{
    console.place_cursor(4, 1);
    console.write_item("Total Required Changes: ");
    console.write_item(free_format(static_cast<std::int64_t>(entries_read)));
    console.end_line();
}

void show_check_counter_line(Console& console, std::uint64_t users_examined, std::uint64_t updates_made)
{
    write_counter_line(console, 4,
        "Total Users Checked: " + count_picture(static_cast<std::int64_t>(users_examined))
            + "   Updated: " + count_picture(static_cast<std::int64_t>(updates_made)));
}

void show_rebuild_counter_line(Console& console, std::uint64_t written, std::uint64_t deleted)
{
    write_counter_line(console, 6,
        "Total Users Re-Written: " + count_picture(static_cast<std::int64_t>(written))
            + "     Deleted " + count_picture(static_cast<std::int64_t>(deleted)));
}

void show_record_panel(Console& console, HeaderWord header, const UserRecord& record)
{
    panel_line(console, header_label(header), record.text(TextField::name));
    panel_line(console, "          From....: ", record.text(TextField::from));
    std::string stars(record.text(TextField::password).size(), '*');
    panel_line(console, "          Password: ", bytes_of(stars));
    panel_line(console, "          Time....: ", record.text(TextField::time));
    panel_line(console, "          Phone...: ", record.text(TextField::phone));
    std::string security = free_format(record.security());
    panel_line(console, "          Security: ", bytes_of(security));
    console.write_item("          Deleted.: ");
    console.write_item(record.is_deleted() ? "YES" : "NO ");
    console.end_line();
}

}

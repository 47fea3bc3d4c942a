/*
 * Keeps the screen as rows of cells with a 1-based cursor and applies writes, line ends and
 * scrolling to them. The cursor column may stand at 81, a wrap that stays pending until more text
 * comes. write_text and end_line share one scroll, which leaves row 25 alone. write_row and put
 * check no bounds, so their callers must keep the text inside the row.
 */
#include "kavusers/screen_model.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {

using platform::screen_columns;

void ScreenModel::clear()
{
    for (auto& row : m_state.cells)
        row.fill(' ');
    m_state.cursor_row = 1;
    m_state.cursor_column = 1;
    ++m_state.clear_count;
}

void ScreenModel::place_cursor(int row, int column)
{
    m_state.cursor_row = std::clamp(row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(column, 1, screen_columns);
}

void ScreenModel::restore_cursor(Cursor cursor)
{
    m_state.cursor_row = std::clamp(cursor.row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(cursor.column, 1, screen_columns + 1);
}

void ScreenModel::write_text(std::span<const std::uint8_t> text)
{
    // Whole runs per row: this is the inner loop of every exact write.
    std::size_t done = 0;
    while (done < text.size()) {
        // Ten bytes from column 76 fill columns 76 to 80 and leave the cursor at 81; the next
        // round wraps here and puts the other five in columns 1 to 5.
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
}

bool ScreenModel::item_ends_line_first(std::size_t columns) const
{
    // At column 81 this is 0, so any non-empty item ends the line first.
    auto columns_left = static_cast<std::size_t>(screen_columns - m_state.cursor_column + 1);
    return m_state.cursor_column != 1 && columns > columns_left;
}

void ScreenModel::end_line()
{
    m_state.cursor_column = 1;
    ++m_state.cursor_row;
    scroll_if_below();
}

void ScreenModel::scroll_if_below()
{
    if (m_state.cursor_row <= scroll_bottom_row)
        return;
    auto& cells = m_state.cells;
    std::copy(cells.begin() + 1, cells.begin() + scroll_bottom_row, cells.begin());
    cells[scroll_bottom_row - 1].fill(' ');
    // A line end on row 25 arrives here as row 26 and also ends on row 24.
    m_state.cursor_row = scroll_bottom_row;
}

bool ScreenModel::fits_row(std::size_t columns) const
{
    return m_state.cursor_column == 1 && m_state.cursor_row < scroll_bottom_row
        && columns <= static_cast<std::size_t>(screen_columns);
}

void ScreenModel::write_row(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks)
{
    auto* cell = m_state.cells[m_state.cursor_row - 1].data();
    std::memcpy(cell, label.data(), label.size());
    std::memcpy(cell + label.size(), value.data(), value.size());
    std::memset(cell + label.size() + value.size(), ' ', blanks);
    // The column needs no reset: fits_row requires it to be 1, and the copies above do not move
    // it.
    ++m_state.cursor_row;
}

void ScreenModel::put(int row, int column, std::span<const std::uint8_t> bytes)
{
    std::memcpy(&m_state.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)], bytes.data(),
        bytes.size());
}

}

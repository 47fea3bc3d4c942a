#pragma once

#include "platform/terminal.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavusers {

// The lowest row that scrolls: a line end below it scrolls rows 1 to 24 up by
// one, and row 25 stays as it is.
inline constexpr int scroll_bottom_row = 24;

// The 80x25 text screen the program writes: its cells, its cursor and its
// clears, changed by these operations only. It draws nothing itself.
class ScreenModel {
public:
    const platform::ScreenState& state() const { return m_state; }

    void clear();
    // Row 1 to 25, column 1 to 80.
    void place_cursor(int row, int column);

    // Column 1 of `row`, a row of the screen: no clamping, for the deferred
    // drawing, which moves the cursor once a record.
    void place_cursor_at_row_start(int row)
    {
        m_state.cursor_row = row;
        m_state.cursor_column = 1;
    }

    // The cursor exactly as it stands, a pending wrap past column 80 included,
    // so that it can be put back after a row was written elsewhere.
    struct Cursor {
        int row;
        int column;
    };
    Cursor cursor() const { return { m_state.cursor_row, m_state.cursor_column }; }
    void restore_cursor(Cursor cursor);

    // Writes bytes unchanged; past column 80 the text goes on at column 1 of
    // the next row, scrolling as a line end does.
    void write_text(std::span<const std::uint8_t> text);
    // The fit rule of an item of `columns`: when the cursor is not in column
    // 1 and the item does not fit in the rest of the row, the line is ended
    // first.
    bool item_ends_line_first(std::size_t columns) const;
    // Column 1 of the next row, scrolling below row 24.
    void end_line();
    bool line_end_scrolls() const { return m_state.cursor_row >= scroll_bottom_row; }

    // Whether `columns` written from the cursor fit its row and end above the
    // bottom row: written so, no item can meet the fit rule and nothing
    // scrolls.
    bool fits_row(std::size_t columns) const;
    // A label, a value and `blanks` spaces from the cursor, then a line end:
    // only where fits_row says so.
    void write_row(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks);

    // Cells of `row` (1-based) from `column` on as they stand; the cursor
    // stays where it is.
    void put(int row, int column, std::span<const std::uint8_t> bytes);

private:
    void scroll_if_below();

    platform::ScreenState m_state;
};

}

#pragma once

#include "kavusers/record.hpp"
#include "platform/terminal.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kavusers {

// The 80x25 text screen: every screen change of the program goes through
// these operations, and the terminal only ever shows this model.
class Console {
public:
    explicit Console(platform::Terminal& terminal);

    void clear_screen();
    void place_cursor(int row, int column);

    // The cursor exactly as it stands, a pending wrap past column 80 included,
    // so that it can be put back after a line was written elsewhere.
    struct Cursor {
        int row;
        int column;
    };
    Cursor cursor() const { return { m_state.cursor_row, m_state.cursor_column }; }
    void restore_cursor(Cursor cursor);
    // Writes bytes unchanged; past column 80 the text goes on at column 1 of
    // the next row, scrolling as a line end does.
    void write_text(std::span<const std::uint8_t> text);
    void write_text(std::string_view text);
    // One item of a line under the fit rule: when the cursor is not in column
    // 1 and the item does not fit in the rest of the row, the line is ended
    // first.
    void write_item(std::span<const std::uint8_t> item);
    void write_item(std::string_view item);
    // Column 1 of the next row; below row 24 rows 1 to 24 scroll up by one and
    // row 25 stays as it is.
    void end_line();
    void empty_line() { end_line(); }
    // The shape of every panel line: a label, a value and a run of blanks,
    // each an item under the fit rule, then a line end.
    void write_panel_line(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks);

    // Shows the current state on the terminal now, not coalesced.
    void show_exactly();
    // The end of the run: the terminal's last, exact picture.
    void finish();

    const platform::ScreenState& state() const { return m_state; }

    // Holds back the terminal while a line or panel is being built, so that it
    // is offered the state once, when the whole piece stands.
    class Update {
    public:
        explicit Update(Console& console)
            : m_console(console)
        {
            ++m_console.m_update_depth;
        }
        ~Update()
        {
            if (--m_console.m_update_depth == 0)
                m_console.changed();
        }
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;

    private:
        Console& m_console;
    };

private:
    void scroll_if_below();
    void changed()
    {
        if (m_update_depth == 0)
            m_terminal.show(m_state, platform::Frame::MayCoalesce);
    }

    platform::Terminal& m_terminal;
    platform::ScreenState m_state;
    int m_update_depth = 0;
};

// " 20 ", " 0 ", "-1 ": the sign position, the digits, one space.
std::string_view free_format(std::int64_t value, std::span<char, 24> buffer);
// "###,###": seven characters, right-aligned with thousands commas; a value
// too wide for it is written whole behind a "%".
std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer);
// The print-zone form of the last-resort message: both numbers in free
// format, the second starting at the next 14-column zone.
void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number);

enum class HeaderWord { read, changed, copied, deleted };

void show_title_block(Console& console);
void show_export_counter_line(Console& console, std::uint64_t users_read);
void show_change_list_counter_line(Console& console, std::uint64_t entries_read);
void show_check_counter_line(Console& console, std::uint64_t users_examined, std::uint64_t updates_made);
void show_rebuild_counter_line(Console& console, std::uint64_t written, std::uint64_t deleted);
// Seven lines from the cursor on; the cursor ends in column 1 below the panel.
void show_record_panel(Console& console, HeaderWord header, const UserRecord& record);

inline constexpr std::string_view title_line = "Corvane User Tracking - version 1.0";
inline constexpr std::string_view credit_line = "Exports and updates the BBS user file USERS.BBS";

}

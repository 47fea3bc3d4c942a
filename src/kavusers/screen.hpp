#pragma once

#include "kavusers/deferred_drawing.hpp"
#include "kavusers/panels.hpp"
#include "kavusers/record.hpp"
#include "kavusers/screen_model.hpp"
#include "platform/terminal.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kavusers {

// The screen the program writes: every screen change goes through these
// operations into the 80x25 model, which the terminal is offered after each
// and only ever shows. With Upkeep::Deferred, panels and counter rows may be
// kept back and drawn only when a state is needed.
class Console {
public:
    explicit Console(platform::Terminal& terminal, Upkeep upkeep = Upkeep::Deferred);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void clear_screen();
    void place_cursor(int row, int column);

    using Cursor = ScreenModel::Cursor;
    // The cursor exactly as it stands, a pending wrap past column 80 included,
    // so that it can be put back after a row was written elsewhere.
    Cursor cursor() const { return m_model.cursor(); }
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
    // A label, a value and `blanks` spaces, then a line end, written at once
    // when they fit the cursor's row from column 1 above row 24 (see
    // ScreenModel::fits_row); false, and nothing written, otherwise.
    bool write_whole_row(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks);

    // Rows handed to the deferred drawing (see DeferredDrawing): false when
    // they are to be written now. Inline: a pass hands over a panel for
    // every record.
    bool defer_panel(HeaderWord header, RecordView record)
    {
        return m_deferred.defer_panel(header, record) && offered();
    }
    bool defer_counter_row(CounterRow row, std::uint64_t first, std::uint64_t second)
    {
        return m_deferred.defer_counter_row(row, first, second) && offered();
    }
    bool defer_counted_panel(CounterRow row, std::uint64_t first, std::uint64_t second, RecordView record)
    {
        return m_deferred.defer_counted_panel(row, first, second, record) && offered();
    }

    // Shows the current state on the terminal now, not coalesced.
    void show_exactly();
    // The end of the run: the terminal's last, exact picture.
    void finish();

    // The model as it stands (every deferred row drawn).
    const platform::ScreenState& state();
    int cursor_row() const { return m_model.cursor().row; }
    int cursor_column() const { return m_model.cursor().column; }

    // Holds back the terminal while a message, a row or a panel is built, so
    // that it is offered the state once, when the whole piece stands.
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
    bool offered()
    {
        changed();
        return true;
    }
    // Offers the state to the terminal, unless an update holds it back.
    void changed()
    {
        if (m_update_depth == 0 && m_terminal.frame_due()) {
            m_deferred.draw_deferred();
            m_terminal.show(m_model.state(), platform::Frame::MayCoalesce);
        }
    }

    platform::Terminal& m_terminal;
    ScreenModel m_model;
    DeferredDrawing m_deferred;
    int m_update_depth = 0;
};

}

/*
 * Applies each screen change to the model, then lets changed() offer a frame if one is due and no
 * Update holds it back. Text writes and clears draw the deferred rows first, since drawn later
 * they would land on top of the newer cells. Cursor moves skip that step.
 */
#include "kavusers/screen.hpp"

namespace kavusers {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

}

Console::Console(platform::Terminal& terminal, Upkeep upkeep)
    : m_terminal(terminal)
    , m_deferred(m_model, upkeep)
{
}

void Console::clear_screen()
{
    m_deferred.draw_deferred();
    m_model.clear();
    changed();
}

void Console::place_cursor(int row, int column)
{
    m_model.place_cursor(row, column);
    changed();
}

void Console::restore_cursor(Cursor cursor)
{
    m_model.restore_cursor(cursor);
    changed();
}

// Out of line: the program writes text in many places, each write with its
// offer to the terminal.
[[gnu::noinline]] void Console::write_text(std::span<const std::uint8_t> text)
{
    m_deferred.draw_deferred();
    m_model.write_text(text);
    changed();
}

void Console::write_text(std::string_view text)
{
    write_text(bytes_of(text));
}

void Console::write_item(std::span<const std::uint8_t> item)
{
    // With the cursor in column 71, ten columns are left, so a 12-byte item goes to the next row.
    if (m_model.item_ends_line_first(item.size()))
        end_line();
    write_text(item);
}

void Console::write_item(std::string_view item)
{
    write_item(bytes_of(item));
}

void Console::end_line()
{
    // A scroll moves cells the deferred rows are kept for.
    if (m_model.line_end_scrolls())
        m_deferred.draw_deferred();
    m_model.end_line();
    changed();
}

bool Console::write_whole_row(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks)
{
    // Checked before anything is drawn, so a refusal leaves model and deferred rows untouched.
    if (!m_model.fits_row(label.size() + value.size() + blanks))
        return false;
    m_deferred.draw_deferred();
    m_model.write_row(label, value, blanks);
    changed();
    return true;
}

const platform::ScreenState& Console::state()
{
    // The returned reference is to the live model: later operations change what it shows.
    m_deferred.draw_deferred();
    return m_model.state();
}

void Console::show_exactly()
{
    m_deferred.draw_deferred();
    // Bypasses changed(), so it shows even inside an Update.
    m_terminal.show(m_model.state(), platform::Frame::Exact);
}

void Console::finish()
{
    m_deferred.draw_deferred();
    m_terminal.finish(m_model.state());
}

}

#include "platform/painter.hpp"

#include <algorithm>

namespace platform {
namespace {

// About 30 frames a second: more is lost on the eye and costs the run time.
constexpr std::int64_t frame_interval_ns = 33'000'000;

std::uint8_t shown_byte(std::uint8_t byte)
{
    // A cell never written and a blank look the same.
    return byte == 0 ? ' ' : byte;
}

}

Painter::Painter(std::int64_t (*now_ns)())
    : m_now_ns(now_ns)
{
}

void Painter::show(const ScreenState& state, Frame frame)
{
    auto now = m_now_ns();
    if (frame == Frame::MayCoalesce && m_drawn && now - m_last_frame_ns < frame_interval_ns)
        return;
    m_last_frame_ns = now;
    paint(state, Ending::Running);
}

void Painter::finish(const ScreenState& state) { paint(state, Ending::Final); }

int Painter::lowest_shown_row() const
{
    int columns = std::min(screen_columns, m_size.columns);
    for (int r = std::min(painted_rows, m_size.rows); r >= 1; --r) {
        auto const& row = m_shown[static_cast<std::size_t>(r - 1)];
        if (std::any_of(row.begin(), row.begin() + columns, [](std::uint8_t byte) { return byte != ' '; }))
            return r;
    }
    return 0;
}

void Painter::paint(const ScreenState& state, Ending ending)
{
    if (m_closed)
        return;
    auto size = console_size();
    bool cleared = !m_drawn || size != m_size || state.clear_count != m_clear_count;
    if (cleared) {
        for (auto& row : m_shown)
            row.fill(' ');
        m_size = size;
        m_clear_count = state.clear_count;
        m_drawn = true;
    }
    begin_frame(cleared);

    int rows = std::min(painted_rows, m_size.rows);
    int columns = std::min(screen_columns, m_size.columns);
    for (int r = 0; r < rows; ++r) {
        auto const& model = state.cells[static_cast<std::size_t>(r)];
        auto& shown_row = m_shown[static_cast<std::size_t>(r)];
        int c = 0;
        while (c < columns) {
            if (shown_byte(model[static_cast<std::size_t>(c)]) == shown_row[static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            int first = c;
            while (c < columns && shown_byte(model[static_cast<std::size_t>(c)]) != shown_row[static_cast<std::size_t>(c)]) {
                shown_row[static_cast<std::size_t>(c)] = shown_byte(model[static_cast<std::size_t>(c)]);
                ++c;
            }
            draw(r + 1, first + 1,
                std::span<const std::uint8_t>(shown_row).subspan(static_cast<std::size_t>(first),
                    static_cast<std::size_t>(c - first)));
        }
    }
    if (!end_frame(state, ending))
        m_closed = true;
}

FinalTextTerminal::FinalTextTerminal(void (*write)(std::string_view bytes))
    : m_write(write)
{
}

void FinalTextTerminal::show(const ScreenState& state, Frame frame)
{
    if (frame == Frame::Exact)
        write_text(state);
}

void FinalTextTerminal::finish(const ScreenState& state) { write_text(state); }

void FinalTextTerminal::write_text(const ScreenState& state)
{
    auto text = final_screen_text(state);
    if (m_written && text == m_written_text)
        return;
    m_write(text);
    m_written = true;
    m_written_text = std::move(text);
}

}

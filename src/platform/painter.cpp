/*
 * Keeps a console in step with the screen model by comparing each state with a copy of what the
 * console already shows and passing on only the runs of cells that changed. A caller asks
 * frame_due() first, then hands the state to show(), and finish() draws the last one. Both go
 * through paint(), which calls the deriving output's begin_frame, draw and end_frame in that
 * order. Output without cursor control takes the other path, where the whole screen is written as
 * text.
 */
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

class FrameRateClock final : public FrameClock {
public:
    explicit FrameRateClock(std::int64_t (*now_ns)())
        : m_now_ns(now_ns)
    {
    }

    bool frame_due() override
    {
        auto now = m_now_ns();
        // The interval counts from the last frame granted, not from a fixed grid: after frames at
        // 0 and 40 ms, the next is due from 73 ms.
        if (m_started && now - m_last_frame_ns < frame_interval_ns)
            return false;
        m_started = true;
        m_last_frame_ns = now;
        return true;
    }

private:
    std::int64_t (*m_now_ns)();
    bool m_started = false;
    std::int64_t m_last_frame_ns = 0;
};

}

std::unique_ptr<FrameClock> make_frame_rate_clock(std::int64_t (*now_ns)())
{
    return std::make_unique<FrameRateClock>(now_ns);
}

Painter::Painter(std::int64_t (*now_ns)(), ConsoleKind kind)
    : Painter(make_frame_rate_clock(now_ns), kind)
{
}

Painter::Painter(std::unique_ptr<FrameClock> clock, ConsoleKind kind)
    : m_clock(std::move(clock))
    , m_kind(kind)
{
}

bool Painter::frame_due()
{
    // Once the output is gone no frame is worth working out.
    return !m_closed && m_clock->frame_due();
}

// The frame's kind makes no difference here: a state handed over is painted even when frame_due()
// was not asked.
void Painter::show(const ScreenState& state, Frame)
{
    paint(state, Ending::Running);
}

void Painter::finish(const ScreenState& state) { paint(state, Ending::Final); }

int Painter::lowest_shown_row() const
{
    // Plain loops: std::any_of comes unrolled, several hundred bytes on DOS.
    int columns = std::min(screen_columns, m_size.columns);
    for (int r = std::min(painted_rows, m_size.rows); r >= 1; --r) {
        for (int c = 1; c <= columns; ++c) {
            if (shown(r, c) != ' ')
                return r;
        }
    }
    return 0;
}

CursorPlace Painter::cursor_place(const ScreenState& state, Ending ending) const
{
    // Column 81 stays 81 on a wider console but becomes 80 on one of 80 columns, so the test for a
    // waiting cursor below reads the state's own column.
    CursorPlace place { std::clamp(state.cursor_row, 1, std::min(screen_rows, m_size.rows)),
        std::min(std::clamp(state.cursor_column, 1, screen_columns + 1), m_size.columns) };
    if (ending == Ending::Running)
        return place;
    // With text down to row 10 and the cursor on row 5, this gives row 11, or a line end on row 10
    // if the console has only 10 rows.
    if (int below = lowest_shown_row() + 1; below > place.row) {
        if (below <= m_size.rows)
            return { below, 1 };
        return { m_size.rows, 1, CursorPlace::How::LineEnd };
    }
    // The model's cursor waits past column 80 on a console as wide, which
    // puts it in column 80 of its row unless the console cut that row off.
    if (state.cursor_column > screen_columns && m_size.columns == screen_columns && place.row == state.cursor_row) {
        bool drawn_row = place.row <= painted_rows;
        if (m_kind == ConsoleKind::Terminal && drawn_row)
            place.how = CursorPlace::How::AfterCell;
        else if (m_kind == ConsoleKind::PcScreen || (m_kind == ConsoleKind::Window && drawn_row && place.row < m_size.rows))
            place = { std::min(place.row + 1, screen_rows), 1 };
    }
    return place;
}

void Painter::paint(const ScreenState& state, Ending ending)
{
    if (m_closed)
        return;
    auto size = console_size();
    // A changed size always takes this branch, so m_size is current for everything below.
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
                // The copy is updated before draw(), which is given its bytes from it. "ABCD"
                // turning into "AXYD" gives one run, columns 2 to 3.
                shown_row[static_cast<std::size_t>(c)] = shown_byte(model[static_cast<std::size_t>(c)]);
                ++c;
            }
            draw(r + 1, first + 1,
                std::span<const std::uint8_t>(shown_row).subspan(static_cast<std::size_t>(first),
                    static_cast<std::size_t>(c - first)));
        }
    }
    // The cursor is worked out only now because lowest_shown_row() reads the copy the loop has
    // just updated.
    if (!end_frame(state, ending, cursor_place(state, ending)))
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
    // Without the flag, an empty first text would equal the initial m_written_text and never reach
    // m_write.
    if (m_written && text == m_written_text)
        return;
    m_write(text);
    m_written = true;
    m_written_text = std::move(text);
}

}

#pragma once

#include "platform/terminal.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Row 25 lies outside the scrolling area and the program never writes it, so
// a console of 24 rows shows everything.
inline constexpr int painted_rows = 24;

struct ConsoleSize {
    int rows = 0;
    int columns = 0;
    bool operator==(const ConsoleSize&) const = default;
};

// What every console output shares in showing the model: which states are
// drawn (at most about 30 frames a second; exact ones always), when the
// console must be cleared (the first frame, a new size, each new clear_count)
// and which cells differ from what the console already shows. An output
// derives from it and says how to clear, how to write a run of cells and
// where to leave the cursor. Rows 1 to 24 are drawn, clipped to the console.
class Painter : public Terminal {
public:
    // `now_ns` reads a monotonic clock; only differences of it count.
    explicit Painter(std::int64_t (*now_ns)());

    void show(const ScreenState& state, Frame frame) final;
    void finish(const ScreenState& state) final;

protected:
    enum class Ending { Running, Final };

    // The console's size now, rows and columns at least 1.
    virtual ConsoleSize console_size() = 0;
    // A frame begins; with `cleared` the console is to be cleared first, and
    // every cell it shows counts as blank from then on.
    virtual void begin_frame(bool cleared) = 0;
    // Cells of one row, from `column` on, that differ from what the console
    // shows, as bytes of the character set (blanks as spaces). Within the
    // console's size; runs of one frame come row by row, left to right.
    virtual void draw(int row, int column, std::span<const std::uint8_t> bytes) = 0;
    // The frame's cells are all drawn: place the cursor and send the frame.
    // False when the output is gone; nothing is drawn after that.
    virtual bool end_frame(const ScreenState& state, Ending ending) = 0;

    // What the console shows (after the runs drawn so far), 1-based.
    std::uint8_t shown(int row, int column) const
    {
        return m_shown[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }
    // The size of the frame being drawn.
    ConsoleSize size() const { return m_size; }
    // The lowest row of the console that shows anything but blanks (after the
    // runs drawn so far), 0 when none does. At the end, the operator's next
    // output belongs below it.
    int lowest_shown_row() const;

private:
    void paint(const ScreenState& state, Ending ending);

    std::int64_t (*m_now_ns)();
    ConsoleSize m_size;
    bool m_drawn = false;
    bool m_closed = false;
    std::uint64_t m_clear_count = 0;
    std::int64_t m_last_frame_ns = 0;
    std::array<std::array<std::uint8_t, screen_columns>, painted_rows> m_shown {};
};

// Standard output that takes no controls (a file, a pipe, a dumb terminal):
// nothing while running and final_screen_text at the end. A state shown with
// Frame::Exact is written as that text at once, and the end then adds
// nothing unless the screen changed after it. `write` sends the bytes and
// ignores a failing output.
class FinalTextTerminal final : public Terminal {
public:
    explicit FinalTextTerminal(void (*write)(std::string_view bytes));

    void show(const ScreenState& state, Frame frame) override;
    void finish(const ScreenState& state) override;

private:
    void write_text(const ScreenState& state);

    void (*m_write)(std::string_view bytes);
    bool m_written = false;
    std::string m_written_text;
};

}

#pragma once

#include "platform/terminal.hpp"

#include <array>
#include <cstdint>
#include <memory>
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

// Where a frame leaves the console's cursor, 1-based within the console.
struct CursorPlace {
    enum class How : std::uint8_t {
        // At (row, column).
        At,
        // Waiting after the character at (row, column), the console's last
        // column, as the model's cursor waits past column 80: the console
        // writes that character again, and what comes next starts the next
        // row.
        AfterCell,
        // At column 1 of (row), the console's last row, and then a line end,
        // which scrolls the console up by one: the row below all it shows.
        LineEnd,
    };
    int row = 1;
    int column = 1;
    How how = How::At;
    bool operator==(const CursorPlace&) const = default;
};

// What a console can do with the model's cursor waiting past column 80 when
// the run ends, so that what follows the program starts on the next row as
// the program's next character would.
enum class ConsoleKind : std::uint8_t {
    // Its own cursor can wait after its last column (a terminal with a
    // delayed wrap): on an 80-column console it is left waiting.
    Terminal,
    // Its cursor cannot wait (a Windows console): on an 80-column console it
    // goes to column 1 of the next row when the console has one.
    Window,
    // The PC screen, 80 columns: to column 1 of the next row; on row 25,
    // below which nothing lies, to column 1 of that row.
    PcScreen,
};

// About 30 frames a second on a monotonic clock read by `now_ns` (only
// differences of it count): the first offer, then the first after each 33 ms.
std::unique_ptr<FrameClock> make_frame_rate_clock(std::int64_t (*now_ns)());

// What every console output shares in showing the model: which states are
// drawn (those its frame clock asks for, and exact ones always), when the
// console must be cleared (the first frame, a new size, each new clear_count)
// and which cells differ from what the console already shows. An output
// derives from it and says how to clear, how to write a run of cells and
// how to put the cursor where the painter says. Rows 1 to 24 are drawn,
// clipped to the console.
//
// The cursor of a frame: the model's, clamped to the console. At the end the
// operator's next output starts at the cursor and must overwrite nothing: it
// goes to column 1 of the row below the lowest row that shows anything, when
// that row lies below the model's cursor (past the console's last row: a line
// end on that row); else to the model's cursor, where one waiting past column
// 80 is handled as the console's kind allows.
class Painter : public Terminal {
public:
    // Frames at the frame rate on the monotonic clock `now_ns`.
    Painter(std::int64_t (*now_ns)(), ConsoleKind kind);
    // Frames whenever `clock` asks for one.
    Painter(std::unique_ptr<FrameClock> clock, ConsoleKind kind);

    bool frame_due() final;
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
    // The frame's cells are all drawn: put the cursor at `cursor` and send
    // the frame. False when the output is gone; nothing is drawn after that.
    virtual bool end_frame(const ScreenState& state, Ending ending, const CursorPlace& cursor) = 0;

    // What the console shows (after the runs drawn so far), 1-based.
    std::uint8_t shown(int row, int column) const
    {
        return m_shown[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }
    // The size of the frame being drawn.
    ConsoleSize size() const { return m_size; }

private:
    void paint(const ScreenState& state, Ending ending);
    // The lowest row of the console that shows anything but blanks, 0 when
    // none does.
    int lowest_shown_row() const;
    CursorPlace cursor_place(const ScreenState& state, Ending ending) const;

    std::unique_ptr<FrameClock> m_clock;
    ConsoleKind m_kind;
    ConsoleSize m_size;
    bool m_drawn = false;
    bool m_closed = false;
    std::uint64_t m_clear_count = 0;
    std::array<std::array<std::uint8_t, screen_columns>, painted_rows> m_shown {};
};

// The final screen as text, row by row, for any target's bytes: rows 1 to 24
// (row 25 never), each cut of its trailing blanks (a space, a byte 0 or a
// cell never written; 0xFF is not a blank), trailing empty rows left out.
// `write_row` gets each row kept, its cells up to the cut (a blank within
// them may be 0), and writes it with the target's glyphs and line end.
template <typename WriteRow>
void final_screen_rows(const ScreenState& state, WriteRow&& write_row)
{
    auto length_of = [&state](int r) {
        auto const& cells = state.cells[static_cast<std::size_t>(r)];
        std::size_t end = screen_columns;
        while (end > 0 && (cells[end - 1] == 0 || cells[end - 1] == ' '))
            --end;
        return end;
    };
    int rows = painted_rows;
    while (rows > 0 && length_of(rows - 1) == 0)
        --rows;
    for (int r = 0; r < rows; ++r)
        write_row(std::span<const std::uint8_t>(state.cells[static_cast<std::size_t>(r)].data(), length_of(r)));
}

// Standard output that takes no controls (a file, a pipe, a dumb terminal):
// nothing while running and final_screen_text at the end. A state shown with
// Frame::Exact is written as that text at once, and the end then adds
// nothing unless the screen changed after it. `write` sends the bytes and
// ignores a failing output.
class FinalTextTerminal final : public Terminal {
public:
    explicit FinalTextTerminal(void (*write)(std::string_view bytes));

    // Nothing is shown while running, so no state need be worked out for it.
    bool frame_due() override { return false; }
    void show(const ScreenState& state, Frame frame) override;
    void finish(const ScreenState& state) override;

private:
    void write_text(const ScreenState& state);

    void (*m_write)(std::string_view bytes);
    bool m_written = false;
    std::string m_written_text;
};

}

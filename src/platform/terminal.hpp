#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

// What the text screen holds: one byte of the PC character set per cell (0 for
// a cell never written) and the cursor, both 1-based. After a character in
// column 80 the cursor stands in column 81 until the next character or line
// end moves it to the next row.
struct ScreenState {
    std::array<std::array<std::uint8_t, screen_columns>, screen_rows> cells {};
    int cursor_row = 1;
    int cursor_column = 1;
    // Grows by one at every clear screen, so an output can clear its own
    // display instead of blanking cell by cell.
    std::uint64_t clear_count = 0;
};

enum class Frame {
    MayCoalesce, // a frame the output asked for through frame_due()
    Exact,       // the output must show this state now (before waiting for a key)
};

// Decides, offer by offer, when an output draws a frame.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Asked once for every state offered; true when this one is to be drawn.
    virtual bool frame_due() = 0;
};

// Shows the screen model to the operator. The model is the truth; an output
// only reads it.
class Terminal {
public:
    virtual ~Terminal() = default;
    // Asked after every change of the model, so very often, before the state
    // is offered: only when it says yes does show() follow, so a console may
    // keep its model loosely between frames. An output that skips no state
    // keeps the default.
    virtual bool frame_due() { return true; }
    // Draws this state (each state shown is whole and true).
    virtual void show(const ScreenState& state, Frame frame) = 0;
    // Called once when the run ends, whichever way: the final state, shown
    // exactly.
    virtual void finish(const ScreenState& state) = 0;
};

// Standard output, the operator's screen. On a console that can be drawn:
// the model at most about 30 frames a second, rows 1 to 24 clipped to the
// console's size, and at the end the cursor where the operator's next output
// overwrites nothing (see Painter). On anything else (a file, a pipe, a
// terminal that takes no controls): nothing while running and
// final_screen_text at the end; a state shown with Frame::Exact is written
// as that text at once, and the end adds nothing after it unless the screen
// changed. A closed or failing output is ignored: the run's files matter
// more than its screen. Make it before any file is opened, so that no file
// the run opens can stand in for a closed standard output.
std::unique_ptr<Terminal> make_terminal();

// Standard error, where the operator reads why a run did not simply succeed:
// one line per refusal, failure or warning, written after the final screen.
class ErrorOutput {
public:
    virtual ~ErrorOutput() = default;
    // Writes `line` and a line end. A closed or failing output is ignored,
    // as for the screen.
    virtual void write_line(std::string_view line) = 0;
};

std::unique_ptr<ErrorOutput> make_error_output();

// The final screen as text: rows 1 to 24 (row 25 never), each row's glyphs
// with trailing blanks cut (a space, a byte 0 or a cell never written; 0xFF
// is not a blank), each row ended by LF, trailing empty rows left out. An
// empty screen is the empty text.
std::string final_screen_text(const ScreenState& state);

// The UTF-8 glyph of a byte of the PC character set (code page 437): one
// code point of at most three bytes, never a control character. Bytes below
// 32 and 127 get their customary symbols so that no byte from a user file can
// drive the terminal; byte 0 and the space are a space.
std::string_view cp437_glyph(std::uint8_t byte);
// The same glyph as a code point, for consoles that take UTF-16. Every one
// lies in the basic plane.
char32_t cp437_code_point(std::uint8_t byte);

}

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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
    MayCoalesce, // an output may skip this state if another follows soon
    Exact,       // the output must show this state now (before waiting for a key)
};

// Shows the screen model to the operator. The model is the truth; an output
// only reads it.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual void show(const ScreenState& state, Frame frame) = 0;
    // Called once when the run ends, whichever way: the final state.
    virtual void finish(const ScreenState& state) = 0;
};

// Standard output: an ANSI renderer on a terminal, the final screen as text otherwise.
std::unique_ptr<Terminal> make_stdout_terminal();

// The final screen as text: rows 1 to 24, trailing blanks cut, UTF-8 glyphs,
// each row ended by LF, trailing empty rows left out.
std::string final_screen_text(const ScreenState& state);

// The UTF-8 glyph of a byte of the PC character set. Control bytes get their
// customary symbols so that no byte from a user file can drive the terminal;
// byte 0 and the space are blanks.
std::string_view cp437_glyph(std::uint8_t byte);

}

// FIXME: stub until the ANSI renderer lands.
#include "platform/terminal.hpp"

#include <cstdio>
#include <unistd.h>

namespace platform {
namespace {
class StdoutTerminal final : public Terminal {
public:
    void show(const ScreenState&, Frame) override { }
    void finish(const ScreenState& state) override
    {
        auto text = final_screen_text(state);
        (void)!::write(1, text.data(), text.size());
    }
};
}

std::unique_ptr<Terminal> make_stdout_terminal() { return std::make_unique<StdoutTerminal>(); }

std::string_view cp437_glyph(std::uint8_t byte)
{
    static char table[256][2];
    if (byte == 0 || byte < 32 || byte >= 127)
        return " ";
    table[byte][0] = static_cast<char>(byte);
    return std::string_view(table[byte], 1);
}

std::string final_screen_text(const ScreenState& state)
{
    std::string out, pending;
    for (int r = 0; r < 24; ++r) {
        std::string row;
        int last = -1;
        for (int c = 0; c < screen_columns; ++c)
            if (state.cells[r][c] != 0 && state.cells[r][c] != ' ')
                last = c;
        for (int c = 0; c <= last; ++c)
            row += cp437_glyph(state.cells[r][c]);
        pending += row;
        pending += '\n';
        if (last >= 0) {
            out += pending;
            pending.clear();
        }
    }
    return out;
}
}

#include "platform/dos/screen_dos.hpp"

#include "platform/painter.hpp"

#include <memory>

namespace dos {
namespace {

struct VideoRegisters {
    u16 ax = 0;
    u16 bx = 0;
    u16 cx = 0;
    u16 dx = 0;
};

VideoRegisters int10(VideoRegisters in)
{
    // Some BIOSes lose BP (and SI, DI) in int 10h; keep them.
    asm volatile("pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tint $0x10\n\tpopl %%edi\n\tpopl %%esi\n\tpopl %%ebp"
                 : "+a"(in.ax), "+b"(in.bx), "+c"(in.cx), "+d"(in.dx)
                 :
                 : "memory", "cc");
    return in;
}

}

TextScreen::TextScreen()
{
    auto mode = int10({ .ax = 0x0F00 });
    u8 number = static_cast<u8>(mode.ax);
    u8 columns = static_cast<u8>(mode.ax >> 8);
    bool text80 = (number == 2 || number == 3 || number == 7) && columns == 80;
    if (!text80) {
        int10({ .ax = 0x0003 });
        number = 3;
        mode = int10({ .ax = 0x0F00 });
    }
    m_page = static_cast<u8>(mode.bx >> 8);
    u16 segment = number == 7 ? 0xB000 : 0xB800;
    asm volatile("movw %0, %%fs" : : "r"(segment));
    auto bios = bios_data();
    m_page_offset = static_cast<u16>(bios[0x4E] | bios[0x4F] << 8);
    // EGA and later keep the rows less one here; older adapters leave 0.
    int rows = bios[0x84] + 1;
    m_rows = rows >= 25 && rows <= 60 ? rows : 25;
}

void TextScreen::clear()
{
    for (int r = 1; r <= m_rows; ++r) {
        for (int c = 1; c <= 80; ++c)
            put(r, c, ' ');
    }
}

void TextScreen::set_cursor(int row, int column)
{
    int10({ .ax = 0x0200, .bx = static_cast<u16>(m_page << 8), .dx = static_cast<u16>((row - 1) << 8 | (column - 1)) });
}

void TextScreen::cursor(int& row, int& column) const
{
    auto out = int10({ .ax = 0x0300, .bx = static_cast<u16>(m_page << 8) });
    row = (out.dx >> 8) + 1;
    column = (out.dx & 0xFF) + 1;
}

void write_final_screen(const platform::ScreenState& state, u16 handle)
{
    // A row at a time: a buffer for the whole screen would cost the data
    // segment 2 KiB.
    platform::final_screen_rows(state, [handle](std::span<const u8> cells) {
        char line[platform::screen_columns + 2];
        u16 used = 0;
        for (u8 b : cells)
            line[used++] = static_cast<char>(b == 0 ? ' ' : b < 32 ? '?' : b);
        line[used++] = '\r';
        line[used++] = '\n';
        write_handle(handle, line, used);
    });
}

namespace {

std::int64_t ticks_as_ns() { return static_cast<std::int64_t>(bios_ticks()) * 54'925'494; }

// The model drawn into video memory, cells that changed only, at most once a
// clock tick while the run goes on.
class DosTerminal final : public platform::Painter {
public:
    DosTerminal()
        : Painter(ticks_as_ns, platform::ConsoleKind::PcScreen)
        , m_to_file(!handle_kind(1).device)
    {
    }

private:
    platform::ConsoleSize console_size() override
    {
        // With BREAK=ON DOS writes "^C" at the cursor before it calls the
        // break handler, which may scroll the screen. After a break the size
        // is given one row larger for one frame: the painter then clears and
        // draws the whole screen again.
        bool broken = dos_break_count != m_breaks_seen;
        m_breaks_seen = dos_break_count;
        return { platform::screen_rows + (broken ? 1 : 0), platform::screen_columns };
    }

    void begin_frame(bool cleared) override
    {
        if (cleared)
            m_screen.clear();
    }

    void draw(int row, int column, std::span<const std::uint8_t> bytes) override
    {
        for (auto b : bytes)
            m_screen.put(row, column++, b);
    }

    bool end_frame(const platform::ScreenState& state, Ending ending, const platform::CursorPlace& cursor) override
    {
        // The screen has a row below every row the model draws, so the
        // cursor is only ever placed, never taken down by a line end.
        m_screen.set_cursor(cursor.row, cursor.column);
        if (ending == Ending::Running)
            return true;
        if (m_to_file)
            write_final_screen(state, 1);
        dump_screen_if_asked(DumpMoment::FinalScreen);
        return true;
    }

    TextScreen m_screen;
    bool m_to_file;
    u8 m_breaks_seen = 0;
};

}

namespace {

// The standard-error handle, which DOS gives the console even when standard
// output goes to a file: the line lands below the final screen.
class DosErrorOutput final : public platform::ErrorOutput {
public:
    void write_line(std::string_view line) override
    {
        // A byte from a user file must not act as a control on the console.
        char text[64];
        std::size_t used = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (used == sizeof text || i == line.size()) {
                write_handle(2, text, static_cast<u16>(used));
                used = 0;
            }
            if (i < line.size())
                text[used++] = static_cast<u8>(line[i]) < 32 ? '?' : line[i];
        }
        write_handle(2, "\r\n", 2);
    }
};

}
}

namespace platform {

std::unique_ptr<Terminal> make_terminal() { return std::make_unique<dos::DosTerminal>(); }

std::unique_ptr<ErrorOutput> make_error_output() { return std::make_unique<dos::DosErrorOutput>(); }

}

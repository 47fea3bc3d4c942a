#pragma once

// The PC text screen: video memory, the hardware cursor and the final screen
// as a DOS text file.

#include "platform/dos/dos.hpp"
#include "platform/terminal.hpp"


namespace dos {

// Video memory of the current text mode through FS (B800h, or B000h on a
// monochrome adapter), 80 columns; sets mode 3 when the screen is in any
// other mode. Rows past 25 (a 43- or 50-line mode) are only cleared.
class TextScreen {
public:
    TextScreen();

    int rows() const { return m_rows; }
    void put(int row, int column, u8 byte) { cell(row, column) = static_cast<u16>(attribute << 8 | byte); }
    // The character and its attribute.
    u16 word(int row, int column) const { return cell(row, column); }
    void clear();
    // 1-based; the BIOS cursor of the shown page.
    void set_cursor(int row, int column);
    void cursor(int& row, int& column) const;

    static constexpr u8 attribute = 0x07;

private:
    volatile u16 __seg_fs& cell(int row, int column) const
    {
        return reinterpret_cast<volatile u16 __seg_fs*>(m_page_offset)[(row - 1) * 80 + (column - 1)];
    }

    int m_rows = 25;
    u16 m_page_offset = 0;
    u8 m_page = 0;
};

// Writes the final screen to a handle as a DOS text file: rows 1 to 24,
// trailing blanks cut, each ended by CR LF, trailing empty rows left out,
// bytes of code page 437 as they stand but for those below 32, which would
// act as controls in a text file (a line end, an end of file, an escape) and
// become '?'.
void write_final_screen(const platform::ScreenState& state, u16 handle);

// A test hook, live in test builds only (test_hooks.cpp): the environment
// variable that asks for dumps of video memory into the file it names, each 4000 bytes (80 x 25 cells of a
// character and an attribute) and then the cursor's row and column: the
// final screen, and then the screen as the program leaves it, with any line
// of the standard-error handle below the final screen.
inline constexpr const char* screen_dump_variable = "KAVUSERS_SCREEN_DUMP";
enum class DumpMoment { FinalScreen, Exit };
void dump_screen_if_asked(DumpMoment moment);

}

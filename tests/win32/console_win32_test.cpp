// The Windows console layer on a real console (wine's, inside a terminal):
// each exact frame is read back from the console's cells, and a key press
// ends the wait for a key. Skipped when standard output is not a console;
// a test of the Linux suite runs these inside a terminal.
#include "platform/keyboard.hpp"
#include "platform/terminal.hpp"
#include "platform/win32/win32.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using platform::Frame;
using platform::ScreenState;

namespace {

bool on_a_console()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

struct ConsoleView {
    SMALL_RECT window {};
    COORD cursor {};
};

ConsoleView view()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info);
    return { info.srWindow, info.dwCursorPosition };
}

// Row `row` (1-based) of the window, as the console holds it.
std::wstring window_row(const ConsoleView& shown, int row, int columns)
{
    std::wstring cells(static_cast<std::size_t>(columns), L' ');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(::GetStdHandle(STD_OUTPUT_HANDLE), cells.data(), static_cast<DWORD>(columns),
        COORD { shown.window.Left, static_cast<SHORT>(shown.window.Top + row - 1) }, &got);
    return cells;
}

std::wstring model_row(const ScreenState& state, int row, int columns)
{
    std::wstring cells;
    for (int c = 0; c < columns; ++c) {
        auto byte = state.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c)];
        cells += static_cast<wchar_t>(byte == 0 ? U' ' : platform::cp437_code_point(byte));
    }
    return cells;
}

}

TEST(WindowsConsole, EveryExactFrameShowsTheModelInTheWindowAndTheCursorAtItsCursor)
{
    if (!on_a_console())
        GTEST_SKIP() << "standard output is not a console";
    auto terminal = platform::make_terminal();
    auto start = view();
    int window_rows = start.window.Bottom - start.window.Top + 1;
    int rows = std::min(24, window_rows);
    int columns = std::min(80, start.window.Right - start.window.Left + 1);

    std::mt19937 random(20240611);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    ScreenState state;
    for (int frame = 0; frame < 200; ++frame) {
        if (pick(0, 19) == 0) {
            state = ScreenState { .clear_count = state.clear_count + 1 };
            for (auto& row : state.cells)
                row.fill(' ');
        }
        for (int n = pick(0, 40); n > 0; --n)
            state.cells[static_cast<std::size_t>(pick(0, 24))][static_cast<std::size_t>(pick(0, 79))]
                = static_cast<std::uint8_t>(pick(0, 255));
        state.cursor_row = pick(1, 25);
        state.cursor_column = pick(1, 80);
        terminal->show(state, Frame::Exact);

        auto shown = view();
        for (int r = 1; r <= rows; ++r)
            ASSERT_EQ(window_row(shown, r, columns), model_row(state, r, columns)) << "frame " << frame << ", row " << r;
        EXPECT_EQ(shown.cursor.Y - shown.window.Top + 1, std::min({ state.cursor_row, 25, window_rows }));
        EXPECT_EQ(shown.cursor.X - shown.window.Left + 1, std::min(state.cursor_column, columns));
    }

    // At the end the console carries out where the painter places the
    // cursor: below the lowest text, the start of the next row for one past
    // column 80, or the model's cursor.
    struct End {
        int text_row;
        int cursor_row;
        int cursor_column;
        int want_row;
        int want_column;
    } const ends[] = {
        { 12, 4, 1, 13, 1 },
        { 8, 10, 81, 11, 1 },
        { 8, 10, 37, 10, 37 },
    };
    for (auto const& end : ends) {
        SCOPED_TRACE("text in row " + std::to_string(end.text_row) + ", cursor " + std::to_string(end.cursor_row) + ","
            + std::to_string(end.cursor_column));
        state = ScreenState { .clear_count = state.clear_count + 1 };
        state.cells[static_cast<std::size_t>(end.text_row - 1)].fill('x');
        state.cursor_row = end.cursor_row;
        state.cursor_column = end.cursor_column;
        auto ending = platform::make_terminal();
        ending->show(state, Frame::Exact);
        ending->finish(state);
        auto shown = view();
        EXPECT_EQ(shown.cursor.Y - shown.window.Top + 1, end.want_row);
        EXPECT_EQ(shown.cursor.X - shown.window.Left + 1, end.want_column);
    }
}

TEST(WindowsConsole, AKeyPressEndsTheWaitForAKey)
{
    if (!on_a_console())
        GTEST_SKIP() << "standard output is not a console";
    auto keyboard = platform::make_keyboard();
    ASSERT_TRUE(keyboard->is_console());
    // The test that drives this console types keys once this file is there.
    if (const char* marker = std::getenv("KAVUSERS_WAITING_MARKER"))
        std::ofstream(marker) << "waiting\n";
    keyboard->wait_for_key();
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode));
    EXPECT_TRUE(mode & ENABLE_LINE_INPUT) << "the console's mode is put back";
}

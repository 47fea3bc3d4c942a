#include "platform/painter.hpp"
#include "platform/win32/win32.hpp"

#include <algorithm>
#include <array>

namespace platform {
namespace {

std::int64_t tick_now_ns()
{
    // Milliseconds with a resolution of 10 to 16 ms, read without a system
    // call; a frame is 33 ms.
    return static_cast<std::int64_t>(::GetTickCount64()) * 1'000'000;
}

// The model drawn into the console's screen buffer as cells: what Windows
// consoles do best, and exact on every console (escape sequences are not).
// The visible window is the screen; its top-left cell is row 1, column 1.
class ConsoleTerminal final : public Painter {
public:
    ConsoleTerminal(HANDLE output, WORD attributes)
        : Painter(tick_now_ns, ConsoleKind::Window)
        , m_output(output)
        , m_attributes(attributes)
    {
    }

private:
    ConsoleSize console_size() override
    {
        CONSOLE_SCREEN_BUFFER_INFO info {};
        if (!::GetConsoleScreenBufferInfo(m_output, &info))
            return { painted_rows, screen_columns };
        m_window = info.srWindow;
        return { std::max(1, m_window.Bottom - m_window.Top + 1), std::max(1, m_window.Right - m_window.Left + 1) };
    }

    void begin_frame(bool cleared) override
    {
        m_dirty_top = painted_rows;
        m_dirty_bottom = -1;
        m_dirty_left = screen_columns;
        m_dirty_right = -1;
        if (!cleared)
            return;
        for (auto& row : m_cells)
            row.fill(CHAR_INFO { { L' ' }, m_attributes });
        auto width = static_cast<DWORD>(size().columns);
        for (int y = 0; y < size().rows; ++y) {
            COORD start { m_window.Left, static_cast<SHORT>(m_window.Top + y) };
            DWORD done = 0;
            ::FillConsoleOutputCharacterW(m_output, L' ', width, start, &done);
            ::FillConsoleOutputAttribute(m_output, m_attributes, width, start, &done);
        }
    }

    void draw(int row, int column, std::span<const std::uint8_t> bytes) override
    {
        auto& cells = m_cells[static_cast<std::size_t>(row - 1)];
        for (std::size_t i = 0; i < bytes.size(); ++i)
            cells[static_cast<std::size_t>(column - 1) + i]
                = CHAR_INFO { { static_cast<wchar_t>(cp437_code_point(bytes[i])) }, m_attributes };
        m_dirty_top = std::min(m_dirty_top, row - 1);
        m_dirty_bottom = std::max(m_dirty_bottom, row - 1);
        m_dirty_left = std::min(m_dirty_left, column - 1);
        m_dirty_right = std::max(m_dirty_right, column - 1 + static_cast<int>(bytes.size()) - 1);
    }

    bool end_frame(const ScreenState&, Ending, const CursorPlace& cursor) override
    {
        if (m_dirty_bottom >= 0) {
            // One call for the rectangle that holds every changed cell.
            SMALL_RECT region { static_cast<SHORT>(m_window.Left + m_dirty_left),
                static_cast<SHORT>(m_window.Top + m_dirty_top), static_cast<SHORT>(m_window.Left + m_dirty_right),
                static_cast<SHORT>(m_window.Top + m_dirty_bottom) };
            if (!::WriteConsoleOutputW(m_output, &m_cells[0][0], COORD { screen_columns, painted_rows },
                    COORD { static_cast<SHORT>(m_dirty_left), static_cast<SHORT>(m_dirty_top) }, &region))
                return false;
        }
        place(cursor.row, cursor.column);
        if (cursor.how == CursorPlace::How::LineEnd) {
            DWORD written = 0;
            ::WriteConsoleW(m_output, L"\n", 1, &written, nullptr);
        }
        return true;
    }

    void place(int row, int column)
    {
        ::SetConsoleCursorPosition(m_output,
            COORD { static_cast<SHORT>(m_window.Left + column - 1), static_cast<SHORT>(m_window.Top + row - 1) });
    }

    HANDLE m_output;
    WORD m_attributes;
    SMALL_RECT m_window {};
    std::array<std::array<CHAR_INFO, screen_columns>, painted_rows> m_cells {};
    int m_dirty_top = 0;
    int m_dirty_bottom = -1;
    int m_dirty_left = 0;
    int m_dirty_right = -1;
};

// Writes everything to a standard handle or gives up quietly: a reader that
// went away ends nothing but the output.
void write_quietly(DWORD which, std::string_view bytes)
{
    HANDLE output = ::GetStdHandle(which);
    while (!bytes.empty()) {
        DWORD put = 0;
        if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0)
            return;
        bytes.remove_prefix(put);
    }
}

class StandardError final : public ErrorOutput {
public:
    void write_line(std::string_view line) override
    {
        std::string text(line);
        text += '\n';
        write_quietly(STD_ERROR_HANDLE, text);
    }
};

}

// A console is drawn as cells in its visible window, with the frames and the
// end cursor of a terminal, but for a cursor past column 80, which goes to
// the start of the next row. Not a console: the same final text as on POSIX
// systems, byte for byte.
std::unique_ptr<Terminal> make_terminal()
{
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (output != nullptr && output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &mode)
        && ::GetConsoleScreenBufferInfo(output, &info))
        return std::make_unique<ConsoleTerminal>(output, info.wAttributes);
    return std::make_unique<FinalTextTerminal>([](std::string_view text) { write_quietly(STD_OUTPUT_HANDLE, text); });
}

std::unique_ptr<ErrorOutput> make_error_output()
{
    return std::make_unique<StandardError>();
}

}

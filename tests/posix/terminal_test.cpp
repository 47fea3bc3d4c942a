// The screen outputs: the code-page glyphs, the final screen text, the ANSI
// renderer read back through a small terminal emulator, and the console
// keyboard on a pseudo terminal.
#include "platform/keyboard.hpp"
#include "platform/posix/terminal_posix.hpp"
#include "support/fake_clock.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::cp437_glyph;
using platform::Frame;
using platform::ScreenState;

namespace {

// Decodes one UTF-8 sequence that must fill `text` whole; -1 when it is not
// exactly one valid, shortest-form code point.
long single_code_point(std::string_view text)
{
    if (text.empty())
        return -1;
    auto lead = static_cast<unsigned char>(text[0]);
    // The high bits of the lead byte give the length: 0xC4 shifted right by 5 is 6, so two bytes.
    // A continuation byte such as 0x80 matches no pattern and gives 0, which is refused.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || text.size() != length)
        return -1;
    // The mask drops the length bits of the lead byte: 0x1F is left for two bytes, 0x0F for three,
    // 0x07 for four.
    long value = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80)
            return -1;
        // Six more bits join per continuation byte: E2 94 80 starts as 2, becomes 0x94 and ends as
        // 0x2500.
        value = (value << 6) | (byte & 0x3F);
    }
    // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, which
    // is below 0x80, so this overlong form is refused, as are surrogates and values past 0x10FFFF.
    static constexpr long shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    return value;
}

// Covers the C1 range as well as C0 and DEL, since a terminal may act on U+009B as it does on ESC
// [. The -1 of a failed decode also counts as a control, so callers test for it separately.
bool is_control(long code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Row and column count from 1. The bytes go into consecutive cells of one row without wrapping or
// a bounds check, so the text must end by column 80.
void put_text(ScreenState& state, int row, int column, std::string_view bytes)
{
    for (auto byte : bytes)
        state.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column++ - 1)] = static_cast<std::uint8_t>(byte);
}

// Unlike a default ScreenState, this one has blanks in its cells and a clear already counted.
ScreenState cleared_state()
{
    ScreenState state;
    for (auto& row : state.cells)
        row.fill(' ');
    state.clear_count = 1;
    return state;
}

// A VT100-like screen that reads back what the renderer sends and records as
// a fault everything a real terminal would act on unexpectedly: a raw control
// byte, an unknown sequence, a cursor address off the screen, a scroll.
class Emulator {
public:
    // The two kinds differ only after a character in the last column with autowrap on. At row 24,
    // column 80 of a 24x80 screen, Immediate scrolls at once, while Delayed scrolls only when
    // another character follows.
    enum class Wrap {
        Delayed,   // the cursor waits at the last column (xterm, tmux, the Linux console)
        Immediate, // the cursor wraps as soon as the last column is written
    };

    Emulator(int rows, int columns, Wrap wrap = Wrap::Delayed)
        : m_rows(rows)
        , m_columns(columns)
        , m_wrap(wrap)
        , m_cells(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(columns), " "))
    {
    }

    // Screen, cursor and modes carry over from one call to the next, but a glyph or escape
    // sequence must be whole within one call: a split one is recorded as a fault.
    void feed(std::string_view bytes)
    {
        std::size_t i = 0;
        while (i < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1B) {
                // The index returned is past the ESC at least, so the loop moves on even after a
                // malformed sequence.
                i = sequence(bytes, i);
                continue;
            }
            if (byte == '\r') {
                m_column = 0;
                // A carriage return cancels a waiting wrap, so the next character overwrites
                // column 1 of the same row.
                m_pending = false;
                ++i;
                continue;
            }
            if (byte == '\n') {
                // The column is kept, as on a terminal in raw output. Dropping the waiting wrap
                // makes a line feed after a full row move down one row, not two.
                m_pending = false;
                line_feed();
                ++i;
                continue;
            }
            if (byte < 0x20 || byte == 0x7F) {
                fault("raw control byte " + std::to_string(byte));
                ++i;
                continue;
            }
            // A byte that can't lead a sequence falls into the length 4 case and is then rejected
            // by single_code_point. The substr below stops at the end of the input, so the index
            // moves by at least one byte and not past the end.
            std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
            auto glyph = bytes.substr(i, length);
            auto code_point = single_code_point(glyph);
            if (code_point < 0 || is_control(code_point))
                fault("bad or control character at byte " + std::to_string(i));
            // A bad glyph is printed too, so it takes one cell and the cells after it keep their
            // places.
            print(std::string(glyph));
            i += glyph.size();
        }
    }

    // Takes positions from 1, as the escape sequences do, and must be given one that lies on the
    // screen.
    const std::string& cell(int row, int column) const
    {
        return m_cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int cursor_row() const { return m_row + 1; }
    int cursor_column() const { return m_column + 1; }
    // While this is true, cursor_column still reports the last column, although the next character
    // will go to the row below.
    bool pending_wrap() const { return m_pending; }
    int clears() const { return m_clears; }
    // Scrolls by a line feed on the last row, which is no fault.
    int line_feed_scrolls() const { return m_line_feed_scrolls; }
    const std::vector<std::string>& faults() const { return m_faults; }

private:
    // Faults are collected instead of thrown, so that the rest of the output is still read;
    // expect_no_faults turns them into test failures.
    void fault(std::string text) { m_faults.push_back(std::move(text)); }

    // Reads one sequence from the ESC at `start` and returns the index after it. Accepted are
    // autowrap on and off, cursor placement, erase of the whole screen and attribute reset;
    // anything else becomes a fault and changes nothing on the screen.
    std::size_t sequence(std::string_view bytes, std::size_t start)
    {
        std::size_t i = start + 1;
        if (i >= bytes.size() || bytes[i] != '[') {
            fault("escape without CSI");
            // The byte after the ESC isn't consumed, so feed handles it as ordinary input.
            return i;
        }
        ++i;
        bool private_mode = i < bytes.size() && bytes[i] == '?';
        if (private_mode)
            ++i;
        // Starting with one zero makes a missing parameter read as 0: ESC [ H gives {0}, ESC [ 5;7
        // H gives {5, 7} and ESC [ ;7 H gives {0, 7}.
        std::vector<int> params { 0 };
        while (i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
            if (bytes[i] == ';')
                params.push_back(0);
            else
                params.back() = params.back() * 10 + (bytes[i] - '0');
            ++i;
        }
        if (i >= bytes.size()) {
            fault("unfinished sequence");
            return i;
        }
        // Stepping past the final byte here lets the fault text below run from the bracket to that
        // byte.
        char final = bytes[i++];
        if (private_mode && params.size() == 1 && params[0] == 7 && (final == 'h' || final == 'l')) {
            // With autowrap off, a character in the last column leaves the cursor there and the
            // next one overwrites it, so the bottom right cell can be filled without a scroll.
            m_autowrap = final == 'h';
        } else if (!private_mode && final == 'H') {
            // Zero and missing parameters both mean 1, so a bare ESC [ H goes to the top left.
            int row = std::max(params[0], 1);
            int column = params.size() > 1 ? std::max(params[1], 1) : 1;
            if (row > m_rows || column > m_columns)
                fault("cursor placed off the screen at " + std::to_string(row) + ";" + std::to_string(column));
            // A position off the screen is clamped after the fault is recorded, because m_row and
            // m_column index m_cells directly. Row 25 on a 24-row screen becomes index 23.
            m_row = std::min(row, m_rows) - 1;
            m_column = std::min(column, m_columns) - 1;
            m_pending = false;
        } else if (!private_mode && final == 'J' && params[0] == 2) {
            // Erasing doesn't move the cursor; output that follows has to place it itself.
            for (auto& row : m_cells)
                std::fill(row.begin(), row.end(), " ");
            ++m_clears;
        } else if (!private_mode && final == 'm' && params.size() == 1 && params[0] == 0) {
            // Plain attributes: this screen keeps none.
        } else {
            fault("unexpected sequence " + std::string(bytes.substr(start + 1, i - start - 1)));
        }
        return i;
    }

    // Writes one glyph as one cell. The cursor then moves right, or at the last column wraps,
    // waits or stays, depending on autowrap and the wrap kind.
    void print(std::string glyph)
    {
        // A delayed wrap is carried out here, before the write, so the glyph lands in column 1 of
        // the next row.
        if (m_pending) {
            m_pending = false;
            next_row();
        }
        m_cells[static_cast<std::size_t>(m_row)][static_cast<std::size_t>(m_column)] = std::move(glyph);
        if (m_column < m_columns - 1) {
            ++m_column;
        } else if (m_autowrap) {
            if (m_wrap == Wrap::Delayed)
                m_pending = true;
            else
                next_row();
        }
    }

    // Moves to the start of the next row after a wrap. Running off the bottom this way is a fault,
    // unlike in line_feed, because it pushes the top row of the model off the screen.
    void next_row()
    {
        m_column = 0;
        if (++m_row < m_rows)
            return;
        fault("the screen scrolled");
        m_row = m_rows - 1;
        scroll();
    }

    // Scrolling by a line end is counted apart from the faults, so that tests can ask for an exact
    // number of such scrolls.
    void line_feed()
    {
        if (++m_row < m_rows)
            return;
        ++m_line_feed_scrolls;
        m_row = m_rows - 1;
        scroll();
    }

    // The top row is lost and a blank one is added, so the number of rows stays m_rows. Both
    // callers first set m_row back to the last row, which keeps it a valid index.
    void scroll()
    {
        m_cells.erase(m_cells.begin());
        m_cells.emplace_back(static_cast<std::size_t>(m_columns), " ");
    }

    int m_rows;
    int m_columns;
    Wrap m_wrap;
    // Rows of cells, each holding the UTF-8 bytes of one glyph, because a code-page character can
    // take several bytes.
    std::vector<std::vector<std::string>> m_cells;
    // The cursor counts from 0 and stays within the screen; the accessors add 1.
    int m_row = 0;
    int m_column = 0;
    // Set only while m_column is the last column; whatever moves the cursor clears it.
    bool m_pending = false;
    bool m_autowrap = true;
    int m_clears = 0;
    int m_line_feed_scrolls = 0;
    std::vector<std::string> m_faults;
};

// The renderer's output, read back from an unnamed temporary file (a pipe
// could fill up and block the writer).
class Capture {
public:
    Capture()
        : m_file(std::tmpfile())
    {
        // Throwing here means the destructor doesn't run, so fclose isn't given a null stream.
        if (!m_file)
            throw std::runtime_error("tmpfile failed");
    }
    // Closing also removes the temporary file. The tests declare their Capture before the
    // terminal, so the terminal is destroyed while the descriptor is still open.
    ~Capture() { std::fclose(m_file); }
    // A copy would close the same stream a second time.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    int fd() const { return ::fileno(m_file); }

    // The bytes written since the last call.
    std::string take()
    {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            // Reading at an explicit offset leaves the file position alone. The writer shares this
            // descriptor, and a plain read would move the place where its next write goes.
            auto n = ::pread(fd(), buffer, sizeof buffer, static_cast<off_t>(m_offset));
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // Keeping the offset between calls is what lets a test take the output frame by frame.
            m_offset += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    std::FILE* m_file;
    std::size_t m_offset = 0;
};

// The emulator shows rows 1 to 24 of the model clipped to its size, and
// nothing anywhere else; after `scrolled` scrolls, that many rows higher.
void expect_screen(const Emulator& screen, const ScreenState& state, int scrolled = 0)
{
    for (int r = 1; r <= screen.rows(); ++r) {
        for (int c = 1; c <= screen.columns(); ++c) {
            std::string want = " ";
            // After one scroll on a 24x80 screen, row 1 must show model row 2 and row 24 must be
            // blank. On a 30x100 screen without a scroll, rows 25 to 30 and columns 81 to 100 must
            // be blank.
            int model_row = r + scrolled;
            if (model_row <= 24 && r <= screen.rows() - scrolled && c <= platform::screen_columns)
                want = cp437_glyph(state.cells[static_cast<std::size_t>(model_row - 1)][static_cast<std::size_t>(c - 1)]);
            if (screen.cell(r, c) != want) {
                ADD_FAILURE() << "cell " << r << "," << c << " shows \"" << screen.cell(r, c) << "\", not \"" << want << "\"";
                // Stopping at the first wrong cell keeps a shifted screen from reporting nearly
                // two thousand failures.
                return;
            }
        }
    }
}

void expect_no_faults(const Emulator& screen)
{
    for (auto const& fault : screen.faults())
        ADD_FAILURE() << fault;
}

}

TEST(Cp437Glyph, NamedBytesShowTheirCodePageGlyphs)
{
    struct Case {
        std::uint8_t byte;
        std::string_view glyph;
    } const cases[] = {
        { 0x00, " " }, { 0x20, " " }, { 0x41, "A" }, { 0x7E, "~" }, { 0x7F, "⌂" },
        { 0x80, "Ç" }, { 0x9E, "₧" }, { 0xB0, "░" }, { 0xC4, "─" }, { 0xDB, "█" },
        { 0xE1, "ß" }, { 0xE6, "µ" }, { 0xED, "φ" }, { 0xEE, "ε" }, { 0xFE, "■" },
        { 0xFF, "\u00A0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_EQ(cp437_glyph(c.byte), c.glyph);
    }

    // The 31 glyphs are joined in byte order, so one comparison shows a wrong, missing or swapped
    // one in its context.
    std::string controls;
    for (int byte = 0x01; byte < 0x20; ++byte)
        controls += cp437_glyph(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(controls, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
}

TEST(Cp437Glyph, EveryByteIsOnePrintableCodePointAndAsciiIsItself)
{
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        auto glyph = cp437_glyph(static_cast<std::uint8_t>(byte));
        auto code_point = single_code_point(glyph);
        ASSERT_GE(code_point, 0) << "not one valid UTF-8 code point";
        EXPECT_FALSE(is_control(code_point));
        // Codes below 0x20 and 0x7F are left out: they have ASCII meanings, but the code page
        // shows them as symbols or a blank.
        if (byte >= 0x20 && byte < 0x7F) {
            EXPECT_EQ(glyph, std::string(1, static_cast<char>(byte)));
        }
    }
}

TEST(Cp437Glyph, HighHalfAgreesWithTheSystemsIbm437Converter)
{
    auto converter = ::iconv_open("UTF-8", "IBM437");
    if (converter == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no IBM437 converter here";
    // The lower half isn't compared, because iconv turns 0x01 into the control U+0001 where
    // cp437_glyph gives a visible symbol.
    for (int byte = 0x80; byte < 0x100; ++byte) {
        SCOPED_TRACE(byte);
        char in = static_cast<char>(byte);
        char out[8] = {};
        char* in_at = &in;
        char* out_at = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(::iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
        // iconv lowers out_left by the bytes it wrote: a two-byte glyph leaves 6 of 8, so the view
        // is 2 bytes long.
        EXPECT_EQ(cp437_glyph(static_cast<std::uint8_t>(byte)), std::string_view(out, sizeof out - out_left));
    }
    ::iconv_close(converter);
}

TEST(FinalScreenText, CutsBlanksAndEmptyRowsButKeepsWhatShows)
{
    struct Case {
        const char* what;
        // Strings with zero bytes are built with an explicit length; from a plain literal they
        // would end at the first zero.
        std::vector<std::tuple<int, int, std::string>> writes; // row, column, bytes
        bool cleared;
        std::string text;
    } const cases[] = {
        { "never written", {}, false, "" },
        { "cleared", {}, true, "" },
        { "blanks and zero cells cut at the row end", { { 1, 1, std::string("AB \0 \0", 6) } }, false, "AB\n" },
        { "zero cells inside a row are blanks", { { 1, 1, std::string("A\0\0B", 4) } }, false, "A  B\n" },
        { "empty rows before text stay", { { 3, 5, "X" } }, true, "\n\n    X\n" },
        { "0xFF is no blank", { { 1, 1, "X\xFF" }, { 2, 80, "\xFF" } }, true, "X\u00A0\n" + std::string(79, ' ') + "\u00A0\n" },
        { "controls and high bytes as glyphs", { { 1, 1, "\x1b[2J\x07\r\n\x08\xE1" } }, true, "←[2J•♪◙◘ß\n" },
        { "a full row", { { 2, 1, std::string(80, '=') } }, true, "\n" + std::string(80, '=') + "\n" },
        { "row 24 is the last printed", { { 24, 1, "last" } }, true, std::string(23, '\n') + "last\n" },
        { "row 25 never", { { 1, 1, "top" }, { 25, 1, "status" } }, true, "top\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The default state stands for a screen that was never written or cleared. Its unwritten
        // cells must print like blanks, so both kinds of empty screen give an empty text.
        ScreenState state = c.cleared ? cleared_state() : ScreenState {};
        for (auto const& [row, column, bytes] : c.writes)
            put_text(state, row, column, bytes);
        EXPECT_EQ(platform::final_screen_text(state), c.text);
    }
}

// Random frames against every kind of terminal: each exact frame is the
// model, whatever the diff against the frame before, and nothing reaches the
// terminal that it would act on (only the renderer's own sequences).
TEST(AnsiTerminal, EveryExactFrameShowsTheModelAndNothingElse)
{
    // The sizes cover an exact fit, a spare row, a clipped screen and one larger than the model.
    // The 24x80 screen with immediate wrap is the strictest: a character written at the bottom
    // right with autowrap on scrolls it.
    struct Case {
        int rows;
        int columns;
        Emulator::Wrap wrap;
    } const cases[] = {
        { 24, 80, Emulator::Wrap::Delayed },
        { 24, 80, Emulator::Wrap::Immediate },
        { 25, 80, Emulator::Wrap::Delayed },
        { 12, 50, Emulator::Wrap::Immediate },
        { 40, 132, Emulator::Wrap::Delayed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns)
            + (c.wrap == Emulator::Wrap::Delayed ? " delayed wrap" : " immediate wrap"));
        Capture capture;
        auto terminal = platform::make_ansi_terminal(capture.fd(), c.rows, c.columns);
        Emulator screen(c.rows, c.columns, c.wrap);
        // This text must be gone after the first frame, or expect_screen finds it in cells the
        // model leaves blank.
        screen.feed("whatever the shell left on the screen");

        // A fixed seed gives the same frames on each run, so a failure can be repeated.
        std::mt19937 random(20240611);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        ScreenState state;
        int clears = 0;
        for (int frame = 0; frame < 300; ++frame) {
            bool clear = pick(0, 19) == 0;
            if (clear) {
                // The old count is read before the assignment replaces the state. The cells start
                // afresh while clear_count goes on rising, which is how the renderer can tell a
                // new clear from the last.
                state = ScreenState { .clear_count = state.clear_count + 1 };
                for (auto& row : state.cells)
                    row.fill(' ');
                ++clears;
            }
            // Up to 40 cells get random bytes, ESC and other control codes among them. Row index
            // 24 is the model's row 25, which must not appear on a terminal of any size.
            for (int n = pick(0, 40); n > 0; --n)
                state.cells[static_cast<std::size_t>(pick(0, 24))][static_cast<std::size_t>(pick(0, 79))]
                    = static_cast<std::uint8_t>(pick(0, 255));
            state.cursor_row = pick(1, 25);
            // Column 81 is the position after a full row. It is expected at column 80 on an
            // 80-column terminal and at 81 on the 132-column one.
            state.cursor_column = pick(1, 81);

            terminal->show(state, Frame::Exact);
            // Holds just this frame's bytes. The emulator keeps the earlier frames' result, so an
            // error in the difference between two frames stays visible in its cells.
            auto bytes = capture.take();
            screen.feed(bytes);
            expect_screen(screen, state);
            EXPECT_EQ(screen.clears(), clears + 1) << "the first frame and each clear screen clear the terminal";
            EXPECT_EQ(screen.cursor_row(), std::min(state.cursor_row, c.rows));
            EXPECT_EQ(screen.cursor_column(), std::min(state.cursor_column, c.columns));
            // Later frames build on this one and would repeat its failure. HasFailure covers the
            // whole test, so after a failure the remaining sizes run for one frame each.
            if (HasFailure())
                break;
        }
        expect_no_faults(screen);
    }
}

TEST(AnsiTerminal, ASmallTerminalShowsTheTopLeftAndIsNeverWrittenPast)
{
    ScreenState full;
    // Neighbouring cells get different bytes, cut to 8 bits: row 1, column 1 holds 81, and row 3,
    // column 16 holds 256, cut to 0. A shift by one row or column therefore shows. Row 25 is
    // filled too, so that its absence is tested.
    for (int r = 1; r <= platform::screen_rows; ++r)
        for (int c = 1; c <= platform::screen_columns; ++c)
            full.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]
                = static_cast<std::uint8_t>(r == 25 ? 'Z' : r * 80 + c);
    full.clear_count = 1;
    full.cursor_row = 12;
    // The cursor lies outside most of these sizes, so its position has to be clipped as well as
    // the text.
    full.cursor_column = 81;

    for (auto [rows, columns] : { std::pair { 24, 80 }, { 10, 40 }, { 1, 1 }, { 3, 80 }, { 24, 20 }, { 30, 100 } }) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        for (auto wrap : { Emulator::Wrap::Immediate, Emulator::Wrap::Delayed }) {
            Capture capture;
            auto terminal = platform::make_ansi_terminal(capture.fd(), rows, columns);
            Emulator screen(rows, columns, wrap);
            terminal->show(full, Frame::Exact);
            screen.feed(capture.take());
            expect_screen(screen, full);
            // At the end, a terminal full to its last row scrolls by one line
            // end, so that the prompt goes below the output.
            terminal->finish(full);
            screen.feed(capture.take());
            // The model's 24 rows are all full, so a terminal of up to 24 rows has no free row
            // left and must scroll once. With 30 rows, row 25 is free. On the 1x1 terminal the
            // scroll leaves the only cell blank.
            int scrolled = rows <= 24 ? 1 : 0;
            expect_screen(screen, full, scrolled);
            EXPECT_EQ(screen.line_feed_scrolls(), scrolled);
            expect_no_faults(screen);
        }
    }
}

// At the end the terminal carries out each way the painter places the cursor:
// at a cell, waiting after column 80, and a line end that scrolls.
TEST(AnsiTerminal, AtTheEndTheCursorStandsWhereThePainterPlacesIt)
{
    // In the first case the text in row 10 lies below the cursor in row 6, so the end goes to row
    // 11, column 1. In the next two the cursor in row 12 is already below the text and stays. In
    // the last, row 24 is full, so one scroll leaves the cursor at row 24, column 1.
    struct Case {
        int rows;
        int columns;
        std::vector<int> text_rows; // filled with 80 characters each
        int cursor_row;
        int cursor_column;
        int want_row;
        int want_column;
        bool next_text_on_next_row; // the model's column 81 on an 80-column terminal
        int scrolled;               // no row below the output: the terminal scrolls
    } const cases[] = {
        { 24, 80, { 10 }, 6, 1, 11, 1, false, 0 },
        { 25, 100, { 10 }, 12, 81, 12, 81, false, 0 },
        { 24, 80, { 10 }, 12, 81, 12, 80, true, 0 },
        { 24, 80, { 10, 24 }, 24, 81, 24, 1, false, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " cursor " + std::to_string(c.cursor_row)
            + "," + std::to_string(c.cursor_column) + ", " + std::to_string(c.text_rows.size()) + " rows of text");
        auto state = cleared_state();
        // The letter depends on the row, 'k' for row 10 and 'y' for row 24, so a row shown in the
        // wrong place is noticed.
        for (auto row : c.text_rows)
            put_text(state, row, 1, std::string(80, static_cast<char>('a' + row)));
        state.cursor_row = c.cursor_row;
        state.cursor_column = c.cursor_column;

        Capture capture;
        auto terminal = platform::make_ansi_terminal(capture.fd(), c.rows, c.columns);
        Emulator screen(c.rows, c.columns);
        terminal->show(state, Frame::Exact);
        terminal->finish(state);
        screen.feed(capture.take());
        expect_screen(screen, state, c.scrolled);
        expect_no_faults(screen);
        EXPECT_EQ(screen.line_feed_scrolls(), c.scrolled);
        EXPECT_EQ(screen.cursor_row(), c.want_row);
        EXPECT_EQ(screen.cursor_column(), c.want_column);
        // Column 80 alone is ambiguous: the waiting wrap tells a cursor after the 80th character
        // from one standing on it.
        EXPECT_EQ(screen.pending_wrap(), c.next_text_on_next_row);
    }
}

TEST(AnsiTerminal, ABurstOfStatesIsCoalescedAndTheEndIsExact)
{
    // A frame time passes every 10,000 states.
    test_support::FakeClock clock;
    Capture capture;
    auto terminal = platform::make_ansi_terminal(capture.fd(), 24, 80, platform::make_frame_clock(clock));
    auto state = cleared_state();
    // 200,000 states with an advance at every 10,000th make 20 frame times; with the first state's
    // frame that is 21.
    constexpr int shows = 200'000;
    int frames = 0;
    for (int i = 1; i <= shows; ++i) {
        auto digits = std::to_string(i);
        // The numbers only grow, so a new one covers all the digits of the one before and no cell
        // needs blanking.
        put_text(state, 4, 1, digits);
        state.cursor_column = 1 + static_cast<int>(digits.size());
        if (i % 10'000 == 0) {
            // Time may move only while the frame clock's thread is waiting on it. The second wait
            // lets the thread take in the advance before frame_due is asked; without it the frame
            // count would depend on thread scheduling.
            ASSERT_TRUE(clock.wait_for_waiters(1));
            clock.advance(std::chrono::milliseconds(33));
            ASSERT_TRUE(clock.wait_for_waiters(1));
        }
        // States that arrive between frames are not handed over at all; the next due frame or
        // finish draws what the state holds by then.
        if (terminal->frame_due()) {
            terminal->show(state, Frame::MayCoalesce);
            ++frames;
        }
    }
    terminal->finish(state);
    EXPECT_EQ(frames, 21) << "the first state and one after each frame time";
    auto bytes = capture.take();
    // Drawn one by one, every state would take at least one cell and a cursor move.
    EXPECT_LT(bytes.size(), 1'000u);
    Emulator screen(24, 80);
    screen.feed(bytes);
    expect_screen(screen, state);
    expect_no_faults(screen);
}

TEST(AnsiTerminal, FramesKeepComingAtTheirOwnPaceAndStopWithTheTerminal)
{
    // The frame clock's thread on a fake clock: the first offer is a frame,
    // then one for each 33 ms that pass however few offers there are; then
    // the terminal goes away without waiting for its clock.
    test_support::FakeClock clock;
    Capture capture;
    auto terminal = platform::make_ansi_terminal(capture.fd(), 24, 80, platform::make_frame_clock(clock));
    // The second offer comes with no time passed, so the first must have used up the frame.
    EXPECT_TRUE(terminal->frame_due());
    EXPECT_FALSE(terminal->frame_due());
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(clock.wait_for_waiters(1));
        // Stopping one nanosecond short of the interval and then adding it pins the frame to
        // exactly 33 ms.
        clock.advance(std::chrono::milliseconds(33) - std::chrono::nanoseconds(1));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        EXPECT_FALSE(terminal->frame_due()) << "a frame before 33 ms";
        clock.advance(std::chrono::nanoseconds(1));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        EXPECT_TRUE(terminal->frame_due());
        EXPECT_FALSE(terminal->frame_due()) << "one frame for each interval";
    }
    // 100 ms covers three intervals of 33 ms, yet a single frame is due after it.
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_TRUE(terminal->frame_due());
    EXPECT_FALSE(terminal->frame_due()) << "intervals with no offer are not made up";
    // Nothing advances the fake clock any more, so a terminal that waited for the next interval on
    // its way out would hang here.
    terminal.reset();
}

TEST(AnsiTerminal, AReaderThatWentAwayEndsNothingButTheOutput)
{
    // With the read end closed, a write to the pipe fails with EPIPE and raises SIGPIPE, which by
    // default ends the process. Reaching the checks below already shows that it didn't.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto terminal = platform::make_ansi_terminal(fds[1], 24, 80);
    auto state = cleared_state();
    put_text(state, 1, 1, "nobody reads this");
    terminal->show(state, Frame::Exact);
    if (terminal->frame_due())
        terminal->show(state, Frame::MayCoalesce);
    terminal->finish(state);
    ::close(fds[1]);

    // Still alive, and SIGPIPE neither pending nor ignored from now on.
    sigset_t pending;
    // A SIGPIPE held back by a signal mask during a write would still be listed here and would
    // strike once unblocked.
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // With a null new action, sigaction only reads the current one.
    struct sigaction action {};
    ::sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

namespace {

// A child process whose standard input and output are the slave side of a
// pseudo terminal, waiting for a key there.
struct KeyWaiter {
    KeyWaiter()
    {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::tcgetattr(slave, &before);
    }
    // A child still waiting is killed and reaped, so a failed assertion leaves no process behind.
    // The test on pid matters: kill with -1 would signal every process the user may signal.
    ~KeyWaiter()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            ::close(master);
        ::close(slave);
    }

    // Forks the child that waits for the key. It leaves through _exit, so it neither runs the
    // remaining tests nor flushes output buffers copied from the parent. Status 3 means that the
    // keyboard saw no console, 0 that the wait returned.
    void start()
    {
        pid = ::fork();
        if (pid == 0) {
            // The terminal hangs up only when the parent's master is the last.
            ::close(master);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            auto keyboard = platform::make_keyboard();
            if (!keyboard->is_console())
                ::_exit(3);
            keyboard->wait_for_key();
            ::_exit(0);
        }
    }

    // The mode belongs to the terminal, not to a process, so the parent can see through its own
    // slave descriptor what the child has set.
    bool raw() const
    {
        termios now {};
        return ::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
    }

    // Waits until the child is in raw mode (true) or has ended (false).
    bool wait_until_raw()
    {
        // At most 1000 rounds of 5 ms, about 5 s. Running out also gives false, so the caller's
        // assertion fails instead of hanging.
        for (int i = 0; i < 1000; ++i) {
            if (raw())
                return true;
            if (ended(false))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Whether the child has ended, with its status; waits up to 5 s when asked.
    bool ended(bool wait)
    {
        for (int i = 0; i < (wait ? 1000 : 1); ++i) {
            // WNOHANG returns 0 while the child runs. Once it is reaped its process ID may be
            // reused, so pid goes back to -1 and the destructor leaves it alone.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            if (wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::size_t waiting_input() const
    {
        int bytes = 0;
        ::ioctl(slave, FIONREAD, &bytes);
        return static_cast<std::size_t>(bytes);
    }

    // A master of -1 counts as closed: a test that closes it early must set this, or the
    // destructor would close the number again.
    int master = -1;
    int slave = -1;
    // The mode as openpty set it up, kept to compare with the mode after the wait.
    termios before {};
    pid_t pid = -1;
    // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS once ended has
    // returned true.
    int status = -1;
};

}

TEST(ConsoleKeyboard, KeysTypedAheadAreDiscardedAndOneKeyEndsTheWait)
{
    KeyWaiter waiter;
    // Writing to the master is typing on the keyboard; what the terminal echoes can be read back
    // from it.
    ASSERT_EQ(::write(waiter.master, "ab", 2), 2);
    // The pseudo terminal hands input on asynchronously; their echo shows that
    // the keys stand in the input queue, typed ahead, before the wait begins.
    char echoed[64];
    std::size_t echo_bytes = 0;
    // The echo may arrive in one piece or two, so reading goes on until both bytes are counted or
    // 2 s pass without any.
    for (pollfd typed { waiter.master, POLLIN, 0 }; echo_bytes < 2 && ::poll(&typed, 1, 2000) > 0;) {
        auto n = ::read(waiter.master, echoed, sizeof echoed);
        if (n <= 0)
            break;
        echo_bytes += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(echo_bytes, 2u) << "the keys typed ahead were not echoed while the mode was normal";
    waiter.start();
    ASSERT_TRUE(waiter.wait_until_raw()) << "never waited in raw mode";
    // Longer than a key's bytes may take to arrive: the keys typed ahead
    // must not end the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(waiter.ended(false)) << "returned on a key typed before the prompt";
    // An arrow key: three bytes for one key press.
    ASSERT_EQ(::write(waiter.master, "\x1b[A", 3), 3);
    // All three bytes must count as one key. If the wait read just the ESC, the two bytes after it
    // would show up in waiting_input below.
    ASSERT_TRUE(waiter.ended(true)) << "still waiting after a key";
    EXPECT_TRUE(WIFEXITED(waiter.status) && WEXITSTATUS(waiter.status) == 0);

    termios after {};
    // The parent's open slave descriptor keeps the terminal alive after the child's exit, so its
    // mode and input queue can still be examined.
    ASSERT_EQ(::tcgetattr(waiter.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, waiter.before.c_lflag) << "terminal mode not restored";
    EXPECT_EQ(waiter.waiting_input(), 0u) << "the rest of the key was left for the shell";
    // The echo of the keys typed ahead has already been read, so anything readable now would come
    // from the arrow key.
    pollfd echo { waiter.master, POLLIN, 0 };
    EXPECT_EQ(::poll(&echo, 1, 0), 0) << "the key was echoed";
}

TEST(ConsoleKeyboard, AClosedTerminalEndsTheWait)
{
    KeyWaiter waiter;
    waiter.start();
    // The hang-up must meet a child that is already waiting, not one still starting.
    ASSERT_TRUE(waiter.wait_until_raw());
    ::close(waiter.master);
    // The child has closed its copy of the master, so the close above was the last one and hung up
    // the terminal. Setting -1 keeps the destructor from closing it again.
    waiter.master = -1;
    ASSERT_TRUE(waiter.ended(true)) << "still waiting on a hung-up terminal";
    // Status 0 shows that wait_for_key returned by itself; a child ended by a signal would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(waiter.status) && WEXITSTATUS(waiter.status) == 0);
}

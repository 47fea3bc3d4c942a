// The part of drawing the screen that every console shares: which states are
// drawn, when the console is cleared, and which cells are handed over.
#include "platform/painter.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::ConsoleKind;
using platform::ConsoleSize;
using platform::CursorPlace;
using platform::Frame;
using platform::ScreenState;

namespace {

std::int64_t fake_now_ns = 0;
std::int64_t fake_clock() { return fake_now_ns; }

// Records every frame as text: "clear" and one "row,column:bytes" a run.
class RecordingPainter final : public platform::Painter {
public:
    explicit RecordingPainter(ConsoleSize console_size, ConsoleKind kind = ConsoleKind::Terminal)
        : Painter(fake_clock, kind)
        , console(console_size)
    {
    }

    std::vector<std::string> frames;
    CursorPlace cursor;
    ConsoleSize console;
    bool output_gone = false;

private:
    ConsoleSize console_size() override { return console; }
    void begin_frame(bool cleared) override { frames.push_back(cleared ? "clear" : ""); }
    void draw(int row, int column, std::span<const std::uint8_t> bytes) override
    {
        auto& frame = frames.back();
        frame += (frame.empty() ? "" : " ") + std::to_string(row) + "," + std::to_string(column) + ":";
        frame.append(bytes.begin(), bytes.end());
        // What was handed over counts as shown already.
        EXPECT_EQ(shown(row, column), bytes.front());
    }
    bool end_frame(const ScreenState&, Ending ending, const CursorPlace& place) override
    {
        cursor = place;
        if (ending == Ending::Final)
            frames.back() += " final";
        return !output_gone;
    }
};

void put(ScreenState& state, int row, int column, std::string_view text)
{
    for (auto byte : text)
        state.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column++ - 1)] = static_cast<std::uint8_t>(byte);
}

}

TEST(Painter, HandsOverOnlyTheRunsThatChangedAndClearsOnlyWhenTheModelDid)
{
    RecordingPainter painter({ 24, 80 });
    ScreenState state;
    put(state, 1, 1, "Title");
    put(state, 25, 1, "never drawn");
    painter.show(state, Frame::Exact);

    put(state, 1, 2, "I");
    put(state, 1, 3, "t"); // as it was: not handed over
    put(state, 3, 78, "abc");
    state.cells[0][0] = 0; // a cell never written shows as a blank
    painter.show(state, Frame::Exact);

    painter.show(state, Frame::Exact); // nothing changed

    state = ScreenState { .clear_count = 1 };
    put(state, 2, 5, "x");
    painter.finish(state);

    std::vector<std::string> const expected {
        "clear 1,1:Title",
        "1,1: I 3,78:abc",
        "",
        "clear 2,5:x final",
    };
    EXPECT_EQ(painter.frames, expected);
}

TEST(Painter, ASmallConsoleGetsTheTopLeftAndANewSizeClearsIt)
{
    RecordingPainter painter({ 2, 3 });
    ScreenState state;
    put(state, 1, 1, "abcdef");
    put(state, 2, 1, "ghijkl");
    put(state, 3, 1, "mnopqr");
    painter.show(state, Frame::Exact);
    EXPECT_EQ(painter.frames.back(), "clear 1,1:abc 2,1:ghi");
    painter.console = { 3, 2 };
    painter.show(state, Frame::Exact);
    EXPECT_EQ(painter.frames.back(), "clear 1,1:ab 2,1:gh 3,1:mn");
}

TEST(Painter, StatesOfferedWithinAFrameTimeAreSkippedButExactOnesNever)
{
    fake_now_ns = 1'000'000'000;
    RecordingPainter painter({ 24, 80 });
    ScreenState state;
    // An offer asks the frame clock first; an exact frame is shown without
    // asking and leaves the clock alone.
    auto offer = [&](char c, Frame frame, std::int64_t later_ms) {
        fake_now_ns += later_ms * 1'000'000;
        put(state, 1, 1, std::string(1, c));
        if (frame == Frame::Exact || painter.frame_due())
            painter.show(state, frame);
    };
    offer('a', Frame::MayCoalesce, 0);  // the first frame is always drawn
    offer('b', Frame::MayCoalesce, 10); // skipped
    offer('c', Frame::MayCoalesce, 20); // skipped: 30 ms after the last drawn
    offer('d', Frame::MayCoalesce, 5);  // 35 ms: drawn
    offer('e', Frame::Exact, 1);        // exact: drawn at once
    offer('f', Frame::MayCoalesce, 10); // skipped: 11 ms after the last frame drawn at the clock's asking
    painter.finish(state);              // the end is exact
    std::vector<std::string> const expected { "clear 1,1:a", "1,1:d", "1,1:e", "1,1:f final" };
    EXPECT_EQ(painter.frames, expected);
}

TEST(Painter, NothingIsDrawnOnceTheOutputIsGone)
{
    RecordingPainter painter({ 24, 80 });
    painter.output_gone = true;
    ScreenState state;
    put(state, 1, 1, "a");
    painter.show(state, Frame::Exact);
    put(state, 1, 1, "b");
    painter.show(state, Frame::Exact);
    painter.finish(state);
    EXPECT_EQ(painter.frames.size(), 1u);
}

// While running the cursor is the model's, clamped to the console. At the end
// the operator's next output must overwrite nothing: below the lowest row
// that shows anything when that lies below the model's cursor, else at the
// model's cursor, where one waiting past column 80 is handled by kind.
TEST(Painter, PlacesTheCursorForTheConsolesSizeAndKind)
{
    using How = CursorPlace::How;
    constexpr auto terminal = ConsoleKind::Terminal, window = ConsoleKind::Window, pc = ConsoleKind::PcScreen;
    struct Case {
        ConsoleKind kind;
        ConsoleSize size;
        std::vector<int> text_rows; // filled with 80 characters each
        int cursor_row;
        int cursor_column;
        bool final;
        CursorPlace want;
    } const cases[] = {
        // While running: the model's cursor, clamped; nothing waits.
        { terminal, { 24, 80 }, { 10 }, 3, 81, false, { 3, 80 } },
        { window, { 12, 50 }, { 10 }, 20, 70, false, { 12, 50 } },
        { pc, { 25, 80 }, { 20 }, 25, 81, false, { 25, 80 } },
        // At the end, below the output...
        { terminal, { 24, 80 }, {}, 1, 1, true, { 1, 1 } },
        { terminal, { 24, 80 }, { 10 }, 6, 1, true, { 11, 1 } },
        { terminal, { 24, 80 }, { 10 }, 10, 37, true, { 11, 1 } },
        { terminal, { 24, 80 }, { 10 }, 10, 81, true, { 11, 1 } },
        { window, { 24, 80 }, { 12 }, 4, 1, true, { 13, 1 } },
        { pc, { 25, 80 }, { 20 }, 9, 81, true, { 21, 1 } },
        // ... which on a console without a row below it takes a line end.
        { terminal, { 24, 80 }, { 10, 24 }, 15, 1, true, { 24, 1, How::LineEnd } },
        { terminal, { 24, 80 }, { 10, 24 }, 24, 81, true, { 24, 1, How::LineEnd } },
        { window, { 10, 40 }, { 10, 24 }, 13, 1, true, { 10, 1, How::LineEnd } },
        { terminal, { 25, 80 }, { 10, 24 }, 15, 1, true, { 25, 1 } },
        // Else the model's cursor, clamped to the console.
        { terminal, { 24, 80 }, { 10 }, 11, 1, true, { 11, 1 } },
        { terminal, { 24, 80 }, { 10 }, 25, 1, true, { 24, 1 } },
        { terminal, { 25, 80 }, { 10, 24 }, 25, 1, true, { 25, 1 } },
        { window, { 24, 80 }, { 8 }, 10, 37, true, { 10, 37 } },
        { terminal, { 10, 40 }, { 3 }, 5, 60, true, { 5, 40 } },
        { pc, { 25, 80 }, {}, 25, 80, true, { 25, 80 } },
        // Waiting past column 80: a terminal as wide waits too, a window and
        // the PC screen go to the next row.
        { terminal, { 24, 80 }, { 10 }, 12, 81, true, { 12, 80, How::AfterCell } },
        { window, { 24, 80 }, { 10 }, 12, 81, true, { 13, 1 } },
        { pc, { 25, 80 }, { 10 }, 12, 81, true, { 13, 1 } },
        // A wider console shows column 81 itself.
        { terminal, { 25, 100 }, { 10 }, 12, 81, true, { 12, 81 } },
        { window, { 25, 100 }, { 10 }, 12, 81, true, { 12, 81 } },
        // Row 25, never drawn, and a row the console cut off: column 80.
        { terminal, { 30, 80 }, {}, 25, 81, true, { 25, 80 } },
        { window, { 30, 80 }, {}, 25, 81, true, { 25, 80 } },
        { terminal, { 24, 80 }, {}, 25, 81, true, { 24, 80 } },
        { window, { 24, 80 }, {}, 25, 81, true, { 24, 80 } },
        // A window needs a row below; the PC screen stays on row 25.
        { window, { 24, 80 }, {}, 24, 81, true, { 24, 80 } },
        { pc, { 25, 80 }, {}, 24, 81, true, { 25, 1 } },
        { pc, { 25, 80 }, {}, 25, 81, true, { 25, 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + ": " + std::to_string(c.size.rows) + "x"
            + std::to_string(c.size.columns) + " cursor " + std::to_string(c.cursor_row) + ","
            + std::to_string(c.cursor_column) + (c.final ? " at the end" : ""));
        RecordingPainter painter(c.size, c.kind);
        ScreenState state;
        for (auto row : c.text_rows)
            put(state, row, 1, std::string(80, 'x'));
        state.cursor_row = c.cursor_row;
        state.cursor_column = c.cursor_column;
        if (c.final)
            painter.finish(state);
        else
            painter.show(state, Frame::Exact);
        EXPECT_EQ(painter.cursor.row, c.want.row);
        EXPECT_EQ(painter.cursor.column, c.want.column);
        EXPECT_EQ(static_cast<int>(painter.cursor.how), static_cast<int>(c.want.how));
    }
}

// The part of drawing the screen that every console shares: which states are
// drawn, when the console is cleared, and which cells are handed over.
#include "platform/painter.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::ConsoleSize;
using platform::Frame;
using platform::ScreenState;

namespace {

std::int64_t fake_now_ns = 0;
std::int64_t fake_clock() { return fake_now_ns; }

// Records every frame as text: "clear" and one "row,column:bytes" a run.
class RecordingPainter final : public platform::Painter {
public:
    explicit RecordingPainter(ConsoleSize console_size)
        : Painter(fake_clock)
        , console(console_size)
    {
    }

    std::vector<std::string> frames;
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
    bool end_frame(const ScreenState&, Ending ending) override
    {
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
    auto offer = [&](char c, Frame frame, std::int64_t later_ms) {
        fake_now_ns += later_ms * 1'000'000;
        put(state, 1, 1, std::string(1, c));
        painter.show(state, frame);
    };
    offer('a', Frame::MayCoalesce, 0);  // the first frame is always drawn
    offer('b', Frame::MayCoalesce, 10); // skipped
    offer('c', Frame::MayCoalesce, 20); // skipped: 30 ms after the last drawn
    offer('d', Frame::MayCoalesce, 5);  // 35 ms: drawn
    offer('e', Frame::Exact, 1);        // exact: drawn at once
    offer('f', Frame::MayCoalesce, 1);  // skipped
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

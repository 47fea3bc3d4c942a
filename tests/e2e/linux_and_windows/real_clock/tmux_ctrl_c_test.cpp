// Ctrl-C on a real terminal (a private tmux server) while the tones sound,
// the tones' records timed against the moment of the key on the real clock.
#include "support/posix/tmux_pane.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"
#include "tools/tone_measure.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace test_support;

// Ctrl-C on the terminal while the tones sound: the tone stops at once and
// the run stops cleanly (on Windows the console's Ctrl-C, which wine makes of
// it).
TEST(RealTerminal, CtrlCDuringTheTonesSilencesThemAndStopsTheRunCleanly)
{
    auto tmux = find_program("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    TempDir dir, recordings;
    // Every user dropped: five tones each, some six seconds in all.
    auto bbs = dropping_everyone(20);
    bbs.lay_out(dir);
    auto events = recordings.file("events");
    recordings.write("events", "");

    std::vector<std::string> program { "/usr/bin/env", "KAVUSERS_SOUND=pcspkr:" + events };
    for (auto const& part : kavusers_command())
        program.push_back(part);
    program.push_back("UPDATE");
    TmuxPane pane(tmux, 25, 80, dir.path(), program);
    constexpr std::size_t record_size = 24;
    wait_until([&] { return recordings.read("events").size() >= 4 * record_size; }, std::chrono::seconds(20),
        std::chrono::milliseconds(5));
    auto fourth_seen = std::chrono::steady_clock::now();
    pane.send_keys("C-c");
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pane.wait_until_dead()) << "still running after Ctrl-C";

    auto records = tone_measure::event_records(recordings.read("events"));
    ASSERT_GE(records.size(), 5u);
    EXPECT_LT(records.size(), 100u) << "Ctrl-C came during the tones";
    EXPECT_EQ(records.back().value, 0) << "silent at the end";
    // Wine's clock is not quite this one: the times are compared from the
    // fourth record on, which this test saw within a few milliseconds.
    EXPECT_NEAR(records.back().seconds - records[3].seconds, std::chrono::duration<double>(pressed - fourth_seen).count(), 0.1)
        << "silenced at once, not at the end of the run";
    // The run stopped where it could, and said so.
    EXPECT_NE(pane.screen().find("Interrupted - USERS.BBS is as it was."), std::string::npos) << pane.screen();
    EXPECT_EQ(dir.read("USERS.BBS"), user_file(bbs.users));
}

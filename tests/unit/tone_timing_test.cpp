// The timing of tone devices that only start and stop a tone: lengths,
// order, silence after the last tone, a failing device dropped.
#include "platform/tone_timing.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const auto tick = platform::tone_length(1);
// How late a sleeping thread may wake on a busy test machine.
constexpr auto lateness = 25ms;

// What a fake device was told, and when; shared with the test because the
// speaker owns the device and calls it from its timer thread too.
struct DeviceLog {
    struct Call {
        Clock::time_point at;
        int value; // a frequency, or 0 for silence
    };
    std::mutex mutex;
    std::vector<Call> calls;
    int sounds = 0;
    int silences = 0;
    int fail_sound = 0;   // the nth sound (from 1) fails; 0: none
    int fail_silence = 0; // the nth silence (from 1) fails; 0: none
    bool released = false;

    std::vector<Call> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<int> values()
    {
        std::vector<int> out;
        for (auto const& c : snapshot())
            out.push_back(c.value);
        return out;
    }
};

class FakeDevice final : public platform::ToneOutput {
public:
    explicit FakeDevice(std::shared_ptr<DeviceLog> log)
        : m_log(std::move(log))
    {
    }
    ~FakeDevice() override
    {
        std::lock_guard lock(m_log->mutex);
        m_log->released = true;
    }
    bool sound(int frequency_hz, std::chrono::nanoseconds) override
    {
        std::lock_guard lock(m_log->mutex);
        if (++m_log->sounds == m_log->fail_sound)
            return false;
        m_log->calls.push_back({ Clock::now(), frequency_hz });
        return true;
    }
    bool silence() override
    {
        std::lock_guard lock(m_log->mutex);
        if (++m_log->silences == m_log->fail_silence)
            return false;
        m_log->calls.push_back({ Clock::now(), 0 });
        return true;
    }

private:
    std::shared_ptr<DeviceLog> m_log;
};

std::unique_ptr<platform::Speaker> timed_fake(const std::shared_ptr<DeviceLog>& log)
{
    return platform::make_timed_speaker(std::make_unique<FakeDevice>(log));
}

// Expects `at` to lie `after` past `origin`, give or take a late wake-up.
void expect_at(Clock::time_point at, Clock::time_point origin, Clock::duration after, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_GE(at - origin, after - 1ms);
    EXPECT_LE(at - origin, after + lateness);
}

}

TEST(SpeakerTiming, ATonePlaysItsLengthWhileTheProgramGoesOnAndTheNextOneWaitsForIt)
{
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log);
    auto start = Clock::now();
    speaker->tone(440, 1);
    EXPECT_LT(Clock::now() - start, lateness) << "the first tone must not hold the program up";
    speaker->tone(880, 2);
    auto second_returned = Clock::now();
    EXPECT_GE(second_returned - start, tick - 1ms) << "the second tone waits for the first";
    // The program goes on with no tone call: the timer ends the last tone.
    std::this_thread::sleep_for(3 * tick + lateness);

    auto calls = log->snapshot();
    ASSERT_EQ(log->values(), (std::vector<int> { 440, 880, 0 })) << "no silence between tones, one after the last";
    expect_at(calls[0].at, start, 0ms, "first tone");
    expect_at(calls[1].at, start, tick, "second tone");
    expect_at(calls[2].at, start, 3 * tick, "silence");

    auto finishing = Clock::now();
    speaker->finish();
    EXPECT_LT(Clock::now() - finishing, lateness) << "nothing was sounding";
    speaker->tone(300, 5);
    EXPECT_LT(Clock::now() - finishing, lateness) << "tones after finish are skipped";
    EXPECT_EQ(log->values(), (std::vector<int> { 440, 880, 0 }));
    EXPECT_TRUE(log->released);
}

TEST(SpeakerTiming, FinishWaitsForTheLastToneToEndThenSilences)
{
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log);
    auto start = Clock::now();
    speaker->tone(500, 2);
    speaker->finish();
    EXPECT_GE(Clock::now() - start, 2 * tick - 1ms);
    auto calls = log->snapshot();
    ASSERT_EQ(log->values(), (std::vector<int> { 500, 0 }));
    expect_at(calls[1].at, start, 2 * tick, "silence");
}

TEST(SpeakerTiming, ARestIsQuietForItsLengthAndKeepsTheOrder)
{
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log);
    auto start = Clock::now();
    speaker->tone(200, 1);
    speaker->tone(0, 2);
    speaker->tone(300, 1);
    speaker->finish();
    auto calls = log->snapshot();
    ASSERT_EQ(log->values(), (std::vector<int> { 200, 0, 300, 0 }));
    expect_at(calls[1].at, start, tick, "rest");
    expect_at(calls[2].at, start, 3 * tick, "tone after the rest");
    expect_at(calls[3].at, start, 4 * tick, "silence");
}

TEST(SpeakerTiming, ADeviceThatFailsIsDroppedAndLaterTonesCostNoTime)
{
    struct Case {
        const char* name;
        int fail_sound;
        int fail_silence;
        std::vector<int> heard;
    } const cases[] = {
        { "the second tone fails", 2, 0, { 440 } },
        // The timer's silence after the first tone fails (the test waits for it).
        { "the timer's silence fails", 0, 1, { 440 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<DeviceLog>();
        log->fail_sound = c.fail_sound;
        log->fail_silence = c.fail_silence;
        auto speaker = timed_fake(log);
        speaker->tone(440, 1);
        std::this_thread::sleep_for(tick + lateness);
        speaker->tone(880, 1);
        auto dropped = Clock::now();
        speaker->tone(660, 10);
        speaker->tone(330, 10);
        speaker->finish();
        EXPECT_LT(Clock::now() - dropped, lateness);
        // What the device heard after its failure is only the release's own try.
        auto values = log->values();
        values.erase(std::remove(values.begin(), values.end(), 0), values.end());
        EXPECT_EQ(values, c.heard);
        EXPECT_TRUE(log->released);
    }
}

TEST(SpeakerTiming, ASpeakerDestroyedUnfinishedIsSilencedAtOnce)
{
    auto log = std::make_shared<DeviceLog>();
    auto start = Clock::now();
    {
        auto speaker = timed_fake(log);
        speaker->tone(200, 20);
    }
    EXPECT_LT(Clock::now() - start, tick);
    EXPECT_EQ(log->values(), (std::vector<int> { 200, 0 }));
    EXPECT_TRUE(log->released);
}

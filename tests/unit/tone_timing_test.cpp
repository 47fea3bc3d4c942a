// The timing of tone devices that only start and stop a tone: lengths,
// order, silence after the last tone, a failing device dropped. The speaker
// runs on a fake clock, so every moment is exact.
#include "platform/tone_timing.hpp"
#include "support/fake_clock.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using test_support::FakeClock;

namespace {

// The lengths of tones of one and two ticks at 18.2 a second, each rounded
// down to the nanosecond by itself.
constexpr std::chrono::nanoseconds one_tick = 54'945'054ns;
constexpr std::chrono::nanoseconds two_ticks = 109'890'109ns;
constexpr auto start = FakeClock::start;

// What a fake device was told, and when; shared with the test because the
// speaker owns the device and calls it from its timer thread too.
struct DeviceLog {
    struct Call {
        FakeClock::time_point at;
        int value; // a frequency, or 0 for silence
        std::chrono::nanoseconds length {}; // a tone's
        bool operator==(const Call&) const = default;
        friend void PrintTo(const Call& call, std::ostream* out)
        {
            *out << call.value << " at +" << (call.at - start).count() << " ns for " << call.length.count() << " ns";
        }
    };
    std::mutex mutex;
    std::condition_variable changed;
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
    // Until the timer thread has tried `count` silences (bounded only so that
    // a fault fails instead of hanging).
    void wait_for_silences(int count)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return silences >= count; })) << "the timer never silenced";
    }
};

class FakeDevice final : public platform::ToneSwitch {
public:
    FakeDevice(std::shared_ptr<DeviceLog> log, FakeClock& clock)
        : m_log(std::move(log))
        , m_clock(clock)
    {
    }
    ~FakeDevice() override
    {
        std::lock_guard lock(m_log->mutex);
        m_log->released = true;
    }
    bool sound(int frequency_hz, std::chrono::nanoseconds length) override
    {
        std::lock_guard lock(m_log->mutex);
        if (++m_log->sounds == m_log->fail_sound)
            return false;
        m_log->calls.push_back({ m_clock.now(), frequency_hz, length });
        return true;
    }
    bool silence() override
    {
        std::lock_guard lock(m_log->mutex);
        bool fails = ++m_log->silences == m_log->fail_silence;
        if (!fails)
            m_log->calls.push_back({ m_clock.now(), 0 });
        m_log->changed.notify_all();
        return !fails;
    }

private:
    std::shared_ptr<DeviceLog> m_log;
    FakeClock& m_clock;
};

std::unique_ptr<platform::Speaker> timed_fake(const std::shared_ptr<DeviceLog>& log, FakeClock& clock)
{
    return platform::make_timed_speaker(std::make_unique<FakeDevice>(log, clock), clock);
}

}

TEST(SpeakerTiming, AToneOfTicksLastsTheirShareOfASecondAt18Point2ASecond)
{
    struct Case {
        int ticks;
        std::chrono::nanoseconds length;
    } const cases[] = { { 1, one_tick }, { 2, two_ticks }, { 20, 1'098'901'098ns } };
    for (auto const& c : cases)
        EXPECT_EQ(platform::tone_length(c.ticks), c.length) << c.ticks;
}

TEST(SpeakerTiming, ATonePlaysItsLengthWhileTheProgramGoesOnAndTheNextOneWaitsForIt)
{
    FakeClock clock;
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log, clock);
    speaker->tone(440, 1);
    EXPECT_EQ(clock.now(), start) << "the first tone must not hold the program up";
    speaker->tone(880, 2);
    EXPECT_EQ(clock.now(), start + one_tick) << "the second tone waits for the first";

    // The program goes on with no tone call: the timer ends the last tone,
    // not a moment before its length is over.
    clock.advance(two_ticks - 1ns);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(log->values(), (std::vector<int> { 440, 880 }));
    clock.advance(1ns);
    log->wait_for_silences(1);
    using Call = DeviceLog::Call;
    EXPECT_EQ(log->snapshot(),
        (std::vector<Call> {
            { start, 440, one_tick }, { start + one_tick, 880, two_ticks }, { start + one_tick + two_ticks, 0 } }))
        << "no silence between tones, one after the last";

    auto finishing = clock.now();
    speaker->finish();
    EXPECT_EQ(clock.now(), finishing) << "nothing was sounding";
    speaker->tone(300, 5);
    EXPECT_EQ(clock.now(), finishing) << "tones after finish are skipped";
    EXPECT_EQ(log->values(), (std::vector<int> { 440, 880, 0 }));
    EXPECT_TRUE(log->released);
}

TEST(SpeakerTiming, FinishWaitsForTheLastToneToEndThenSilences)
{
    FakeClock clock;
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log, clock);
    speaker->tone(500, 2);
    speaker->finish();
    EXPECT_EQ(clock.now(), start + two_ticks);
    EXPECT_EQ(log->snapshot(), (std::vector<DeviceLog::Call> { { start, 500, two_ticks }, { start + two_ticks, 0 } }));
}

TEST(SpeakerTiming, ARestIsQuietForItsLengthAndKeepsTheOrder)
{
    FakeClock clock;
    auto log = std::make_shared<DeviceLog>();
    auto speaker = timed_fake(log, clock);
    speaker->tone(200, 1);
    speaker->tone(0, 2);
    speaker->tone(300, 1);
    speaker->finish();
    EXPECT_EQ(log->snapshot(),
        (std::vector<DeviceLog::Call> { { start, 200, one_tick }, { start + one_tick, 0 },
            { start + one_tick + two_ticks, 300, one_tick }, { start + one_tick + two_ticks + one_tick, 0 } }));
}

// A sleep wakes a little late: the next tone starts where the last one ended
// and is that much shorter, so that the lateness does not add up over a run;
// a wake-up far later is made up for only 2 ms of it.
TEST(SpeakerTiming, AToneThatWaitedStartsWhereTheLastEndedUnlessItWokeMuchLater)
{
    struct Case {
        std::chrono::nanoseconds lateness;
        std::chrono::nanoseconds started; // after the first tone's end
    } const cases[] = {
        { 0ms, 0ms },
        { 1ms, 0ms },
        { 2ms, 0ms },
        { 10ms, 8ms },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.lateness.count()) + " ns late");
        FakeClock clock;
        clock.set_lateness(c.lateness);
        auto log = std::make_shared<DeviceLog>();
        auto speaker = timed_fake(log, clock);
        speaker->tone(440, 1);
        speaker->tone(880, 1);
        speaker->finish();
        auto second_until = start + one_tick + c.started + one_tick;
        EXPECT_EQ(log->snapshot(),
            (std::vector<DeviceLog::Call> { { start, 440, one_tick },
                { start + one_tick + c.lateness, 880, second_until - (start + one_tick + c.lateness) },
                { second_until + c.lateness, 0 } }));
    }
}

TEST(SpeakerTiming, ADeviceThatFailsIsDroppedAndLaterTonesCostNoTime)
{
    struct Case {
        const char* name;
        int fail_sound;
        int fail_silence;
    } const cases[] = {
        { "the second tone fails", 2, 0 },
        { "the timer's silence fails", 0, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        auto log = std::make_shared<DeviceLog>();
        log->fail_sound = c.fail_sound;
        log->fail_silence = c.fail_silence;
        auto speaker = timed_fake(log, clock);
        speaker->tone(440, 1);
        clock.advance(one_tick);
        log->wait_for_silences(1);
        speaker->tone(880, 1);
        auto dropped = clock.now();
        speaker->tone(660, 10);
        speaker->tone(330, 10);
        speaker->finish();
        EXPECT_EQ(clock.now(), dropped);
        // What the device heard after its failure is only the release's own try.
        auto values = log->values();
        values.erase(std::remove(values.begin(), values.end(), 0), values.end());
        EXPECT_EQ(values, std::vector<int> { 440 });
        EXPECT_TRUE(log->released);
    }
}

TEST(SpeakerTiming, ASpeakerDestroyedUnfinishedIsSilencedAtOnce)
{
    FakeClock clock;
    auto log = std::make_shared<DeviceLog>();
    {
        auto speaker = timed_fake(log, clock);
        speaker->tone(200, 20);
    }
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(log->values(), (std::vector<int> { 200, 0 }));
    EXPECT_TRUE(log->released);
}

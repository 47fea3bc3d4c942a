#include "platform/tone_timing.hpp"
#include "platform/quiet_thread.hpp"

#include <algorithm>
#include <array>

namespace platform {
namespace {

using namespace std::chrono_literals;

class SteadyClock final : public TimingClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, time_point deadline) override
    {
        changed.wait_until(lock, deadline);
    }
};

constexpr auto catch_up_limit = 2ms;

// The device sounds until told to stop, so a thread of its own stops each
// tone when its length is over while the program goes on. Everything the two
// threads share is under m_mutex; only the program's thread destroys the
// device, so a signal handler on that thread never sees it released.
class TimedSpeaker final : public Speaker {
public:
    TimedSpeaker(std::unique_ptr<ToneSwitch> output, TimingClock& clock)
        : m_output(std::move(output))
        , m_clock(clock)
    {
    }

    ~TimedSpeaker() override
    {
        {
            std::lock_guard lock(m_mutex);
            // A run that never finished: no waiting, just quiet.
            silence_locked();
            m_stopping = true;
        }
        stop_timer();
    }

    bool start_timer()
    {
        return m_timer.start([this] { run_timer(); });
    }

    void tone(int frequency_hz, int length_ticks) override
    {
        if (length_ticks <= 0)
            return;
        std::unique_lock lock(m_mutex);
        if (!usable())
            return;
        auto entered = m_clock.now();
        // While a tone waits, the timer leaves the one before it sounding:
        // the next one takes over with no silence between them.
        m_waiting = true;
        wait_for_the_last_tone(lock);
        m_waiting = false;
        if (!usable())
            return;
        // A tone that had to wait starts when the one before it ended, so
        // that a sleep's usual lateness does not add up over a run; a wake-up
        // much later than that would cut this tone short, and is not made up.
        auto now = m_clock.now();
        auto start = entered < m_until ? std::max(m_until, now - catch_up_limit) : now;
        auto until = start + tone_length(length_ticks);
        if (frequency_hz > 0) {
            if (!m_output->sound(frequency_hz, std::chrono::duration_cast<std::chrono::nanoseconds>(until - now))) {
                fail_locked();
                return;
            }
            m_sounding = true;
        } else {
            silence_locked();
        }
        m_until = until;
        m_changed.notify_all();
    }

    void finish() override
    {
        {
            std::unique_lock lock(m_mutex);
            wait_for_the_last_tone(lock);
            silence_locked();
            m_stopping = true;
            m_finished = true;
        }
        stop_timer();
        m_output.reset();
    }

    std::string_view failure() const override
    {
        // Written under the mutex by the timer, which finish() joined.
        return { m_failure.data(), m_failure_length };
    }

private:
    bool usable() const { return m_output && !m_failed && !m_finished && !silenced_by_signal(); }

    void wait_for_the_last_tone(std::unique_lock<std::mutex>& lock)
    {
        while (usable() && m_clock.now() < m_until)
            m_clock.wait_until(lock, m_changed, m_until);
    }

    void run_timer()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!m_sounding || m_waiting)
                m_changed.wait(lock);
            else if (m_clock.now() < m_until)
                m_clock.wait_until(lock, m_changed, m_until);
            else
                silence_locked();
        }
    }

    void silence_locked()
    {
        if (!m_sounding)
            return;
        m_sounding = false;
        // A device no longer used is already quiet (a signal's handler
        // silenced it, or it failed).
        if (!usable())
            return;
        if (!m_output->silence())
            fail_locked();
    }

    // Dropped for the rest of the run; the device itself is released on the
    // program's thread.
    void fail_locked()
    {
        auto why = m_output->failure();
        m_failure_length = std::min(why.size(), m_failure.size());
        std::copy_n(why.data(), m_failure_length, m_failure.data());
        // It may still be sounding the tone before.
        m_output->silence();
        m_failed = true;
        m_sounding = false;
        m_changed.notify_all();
    }

    void stop_timer()
    {
        m_changed.notify_all();
        m_timer.join();
    }

    std::unique_ptr<ToneSwitch> m_output;
    TimingClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QuietThread m_timer;
    TimingClock::time_point m_until {};
    bool m_sounding = false;
    bool m_waiting = false;
    bool m_failed = false;
    bool m_finished = false;
    bool m_stopping = false;
    std::array<char, 80> m_failure {};
    std::size_t m_failure_length = 0;
};

}

TimingClock& steady_timing_clock()
{
    static SteadyClock clock;
    return clock;
}

std::chrono::nanoseconds tone_length(int length_ticks)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(length_ticks / ticks_per_second));
}

std::unique_ptr<Speaker> make_timed_speaker(std::unique_ptr<ToneSwitch> output, TimingClock& clock)
{
    if (!output)
        return std::make_unique<SilentSpeaker>();
    auto speaker = std::make_unique<TimedSpeaker>(std::move(output), clock);
    if (!speaker->start_timer())
        return std::make_unique<SilentSpeaker>();
    return speaker;
}

}

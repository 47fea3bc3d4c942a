#pragma once

// A timing clock for tests whose time moves only when the test says: a wait
// on the thread that made the clock (the test's, standing for the program's)
// jumps the time to its deadline, as if the wait had taken exactly that long,
// plus a lateness the test may set; a wait on any other thread (a timer)
// lasts until the test advances the time to its deadline.

#include "platform/tone_timing.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class FakeClock final : public platform::TimingClock {
public:
    // Far from the clock's epoch, so that nothing takes 0 for "never".
    static constexpr time_point start { std::chrono::seconds(1000) };

    time_point now() override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, time_point deadline) override
    {
        if (std::this_thread::get_id() == m_test_thread) {
            std::lock_guard own(m_mutex);
            m_now = std::max(m_now, deadline + m_lateness);
            return;
        }
        Waiter me { lock.mutex(), &changed, 0 };
        {
            std::lock_guard own(m_mutex);
            if (m_now >= deadline)
                return;
            me.id = ++m_next_waiter;
            m_waiters.push_back(me);
        }
        m_waiting.notify_all();
        // advance() takes the waiter's mutex before it notifies, so the
        // notification cannot fall between the check above and this wait.
        changed.wait(lock);
        std::lock_guard own(m_mutex);
        std::erase_if(m_waiters, [&](const Waiter& w) { return w.id == me.id; });
    }

    // Moves the time on and wakes the other threads' waits.
    void advance(duration by)
    {
        std::vector<Waiter> woken;
        {
            std::lock_guard own(m_mutex);
            m_now += by;
            woken.swap(m_waiters);
        }
        for (auto const& waiter : woken) {
            { std::lock_guard theirs(*waiter.mutex); }
            waiter.changed->notify_all();
        }
    }

    // Until `threads` other threads wait on the clock (after advance() they
    // count again only once they wait anew). An event, not a time: the bound
    // is only there so that a fault fails instead of hanging.
    bool wait_for_waiters(std::size_t threads)
    {
        std::unique_lock own(m_mutex);
        return m_waiting.wait_for(own, std::chrono::seconds(10), [&] { return m_waiters.size() == threads; });
    }

    // How much later than their deadline the test thread's waits end.
    void set_lateness(duration lateness)
    {
        std::lock_guard own(m_mutex);
        m_lateness = lateness;
    }

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* changed;
        unsigned long id;
    };

    std::mutex m_mutex;
    std::condition_variable m_waiting;
    time_point m_now = start;
    duration m_lateness {};
    std::vector<Waiter> m_waiters;
    unsigned long m_next_waiter = 0;
    std::thread::id m_test_thread = std::this_thread::get_id();
};

}

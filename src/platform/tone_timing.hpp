#pragma once

// The timing of tone devices that only start and stop a tone: the PC
// speaker, the console, Windows' Beep. Portable; each system gives the
// thread that times them.

#include "platform/speaker.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The monotonic clock that timing threads read and wait on: steady_clock in
// the programs; in tests one whose time moves only when the test says.
class TimingClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~TimingClock() = default;
    virtual time_point now() = 0;
    // Waits on `changed`, whose mutex `lock` holds, until `deadline` or a
    // notification; it may also return early for no reason.
    virtual void wait_until(
        std::unique_lock<std::mutex>& lock, std::condition_variable& changed, time_point deadline) = 0;
};

TimingClock& steady_timing_clock();

// A device that sounds one tone until told otherwise. Neither call fails;
// false means the device failed and must not be used again.
class ToneOutput {
public:
    // Silences the device (as well as it still can) and releases it.
    virtual ~ToneOutput() = default;
    // `length` is how long the tone is meant to sound: a device that cannot
    // be silenced at will (Beep) sounds that long, the others until silence().
    virtual bool sound(int frequency_hz, std::chrono::nanoseconds length) = 0;
    virtual bool silence() = 0;
};

// Gives a device that only starts and stops the timing of a Speaker: a tone
// waits until the one before it has had its length; a timer silences the
// last one when its length is over, while the program goes on; finish()
// waits for that and silences. A failed device is dropped. Falls back to a
// silent speaker when no timer can be started. The lengths are measured on
// `clock`.
std::unique_ptr<Speaker> make_timed_speaker(
    std::unique_ptr<ToneOutput> output, TimingClock& clock = steady_timing_clock());

// The length of a tone of length_ticks clock ticks.
std::chrono::nanoseconds tone_length(int length_ticks);

// True once the handler of a signal (on Windows a console event) that ends
// the run silenced the device: from then on no tone sounds and nothing waits
// for one. Async-signal-safe.
bool silenced_by_signal() noexcept;

// A thread that takes none of the process's signals (their handlers must
// run on the program's thread, where they may silence the device at any
// moment). Each system makes it; one that cannot be had is an answer, not a
// failure that ends the program.
class QuietThread {
public:
    QuietThread() = default;
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;
    ~QuietThread() { join(); }

    // Runs `body` on the new thread; false, with nothing started, when no
    // thread can be had.
    bool start(std::function<void()> body);
    // Waits for the body to end; nothing when none runs.
    void join();

private:
    std::function<void()> m_body;
    std::uintptr_t m_handle = 0; // the system's name for the thread
    bool m_running = false;
};

}

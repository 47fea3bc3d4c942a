#pragma once

// The timing of tone devices that only switch a tone on and off, on a
// thread of its own (see quiet_thread.hpp).

#include "platform/speaker.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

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

// A device that only switches a tone on and off: it sounds one tone until
// told otherwise, and make_timed_speaker times it. Neither call fails; false
// means the device failed and must not be used again.
class ToneSwitch {
public:
    // Silences the device (as well as it still can) and releases it.
    virtual ~ToneSwitch() = default;
    // `length` is how long the tone is meant to sound: a device that cannot
    // be silenced at will (Beep) sounds that long, the others until silence().
    virtual bool sound(int frequency_hz, std::chrono::nanoseconds length) = 0;
    virtual bool silence() = 0;
    // After a call that gave false: why, in the system's words (see
    // Speaker::failure); empty when it cannot tell.
    virtual std::string_view failure() const { return {}; }
};

// Gives a device that only starts and stops the timing of a Speaker: a tone
// waits until the one before it has had its length; a timer silences the
// last one when its length is over, while the program goes on; finish()
// waits for that and silences. A failed device is dropped. Falls back to a
// silent speaker when no timer can be started. The lengths are measured on
// `clock`.
std::unique_ptr<Speaker> make_timed_speaker(
    std::unique_ptr<ToneSwitch> output, TimingClock& clock = steady_timing_clock());

// The length of a tone of length_ticks clock ticks.
std::chrono::nanoseconds tone_length(int length_ticks);

// True once the handler of a signal (on Windows a console event) that ends
// the run silenced the device: from then on no tone sounds and nothing waits
// for one. Async-signal-safe.
bool silenced_by_signal() noexcept;

}

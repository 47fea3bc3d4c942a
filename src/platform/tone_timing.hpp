#pragma once

// The timing of tone devices that only start and stop a tone: the PC
// speaker, the console, Windows' Beep. Portable; each system gives the
// thread that times them.

#include "platform/speaker.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// A device that sounds one tone until told otherwise. Neither call throws;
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
// silent speaker when no timer can be started.
std::unique_ptr<Speaker> make_timed_speaker(std::unique_ptr<ToneOutput> output);

// The length of a tone of length_ticks clock ticks.
std::chrono::nanoseconds tone_length(int length_ticks);

// True once the handler of a signal (on Windows a console event) that ends
// the run silenced the device: from then on no tone sounds and nothing waits
// for one. Async-signal-safe.
bool silenced_by_signal() noexcept;

// A thread that takes none of the process's signals (their handlers must
// run on the program's thread, where they may silence the device at any
// moment). Throws std::system_error when no thread can be started.
std::thread start_quiet_thread(std::function<void()> body);

}

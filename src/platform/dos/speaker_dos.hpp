#pragma once

#include "platform/dos/dos.hpp"
#include "platform/speaker.hpp"

#include <memory>
#include <string_view>

namespace dos {

// Clock ticks of 1/18.2 s, as the BIOS counts them.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual u32 now() = 0;
    // Lets a moment pass while the speaker waits for a tick.
    virtual void pass() = 0;
};

// What a ticked speaker sounds through, told the tick of each change: a
// frequency from a tick on, for a length in ticks, or nothing.
class TickedToneOutput {
public:
    virtual ~TickedToneOutput() = default;
    virtual void sound(int frequency_hz, u32 start_tick, u32 length_ticks) = 0;
    virtual void quiet(u32 tick) = 0;
};

// Tones timed in whole clock ticks. A tone waits for the one before it to
// end and then starts at once, at the tick that ended it; a tone with none
// before it waits for the next tick, so that every tone lasts its full
// length. The output is left sounding while the program goes on: the PC
// speaker's output is ended by the timer tick itself when the length is over.
std::unique_ptr<platform::Speaker> make_ticked_speaker(TickClock& clock, std::unique_ptr<TickedToneOutput> output);

// The PC speaker: the timer's channel 2 (ports 42h, 43h) gated through port
// 61h, ended by the timer tick handler of the start-up code.
std::unique_ptr<TickedToneOutput> make_pc_speaker_output();

// A test hook, live in test builds only (test_hooks.cpp; null in the
// shipped program): each change of the output as a line "TICK FREQUENCY" (0 for
// quiet) in a file, with a clock that moves one tick each time the speaker
// waits, so that the lines show exactly when each tone starts and ends.
// Null when the file cannot be made.
std::unique_ptr<platform::Speaker> make_recording_speaker(std::string_view file_name);

TickClock& bios_clock();

}

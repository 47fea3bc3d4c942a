#pragma once

#include <memory>
#include <string_view>

namespace platform {

inline constexpr double ticks_per_second = 18.2;

// A tone device. A tone waits while the one before it still sounds; the last
// one keeps sounding while the program goes on, and stops by itself when its
// length is over. A device that fails is dropped for the rest of the run:
// the tones that follow are skipped and cost no time. Never fails.
class Speaker {
public:
    virtual ~Speaker() = default;
    // A frequency of 0 or less is a rest of the given length.
    virtual void tone(int frequency_hz, int length_ticks) = 0;
    // Waits for the last tone to end and silences the device. Called before
    // the program exits, whichever way the run ends; never fails. Tones
    // after it are skipped.
    virtual void finish() = 0;
};

class SilentSpeaker final : public Speaker {
public:
    void tone(int, int) override { }
    void finish() override { }
};

// The name of the environment variable that chooses the device.
inline constexpr const char* sound_variable = "KAVUSERS_SOUND";

// The device that the environment variable KAVUSERS_SOUND chooses (see the
// choice below; unset means "auto"), used for the whole run. Also arms the
// handlers that silence it when SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGABRT
// ends the program; a handler that was there before is still called after
// it. Call it after anything else that installs handlers for these signals.
std::unique_ptr<Speaker> make_speaker();

// The device for a choice, without touching signal handlers:
//   "auto" (or "" or any word not below): the first of "pcspkr", "alsa",
//       "console" that works, else none;
//   "pcspkr": the first input event device under /dev/input whose
//       capabilities include EV_SND with SND_TONE;
//   "pcspkr:PATH": that event device; an ordinary file or FIFO there records
//       the tone events instead (for tests);
//   "alsa": the sound card through ALSA's default PCM;
//   "console": the tone of the Linux virtual console that is the controlling
//       terminal;
//   "none": no tones.
// A device that does not work gives a silent speaker and prints nothing.
// On Windows: "none" as above; "pcspkr:PATH" records into an existing
// ordinary file the same records as on Linux (for tests); every other word
// is Beep, on a thread of its own. There make_speaker() arms a console Ctrl
// handler instead of signal handlers: Ctrl-C, Ctrl-Break and closing the
// console silence the recording and end the program as SIGINT does.
std::unique_ptr<Speaker> make_speaker(std::string_view choice);

// False when the program was built without ALSA (always on Windows).
bool sound_card_built_in();

}

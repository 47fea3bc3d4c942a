#pragma once

// The tone devices behind make_speaker(), one per file: speaker_evdev.cpp
// (the PC speaker as an input event device), speaker_console.cpp (the Linux
// console tone) and speaker_alsa.cpp (the sound card). The first two share
// speaker_descriptor.cpp and the timing of platform/tone_timing.cpp;
// speaker_posix.cpp makes the choice and holds the signal handlers.

#include "platform/tone_timing.hpp"

#include <memory>
#include <string>

namespace platform {

// --- The PC speaker as an input event device

// Writes one EV_SND/SND_TONE record with the value (the frequency, or 0 to
// silence), stamped `at` (a device ignores the stamp; a recording keeps it).
// Async-signal-safe.
bool write_tone_event(int fd, int value, TimingClock::time_point at) noexcept;
// The same stamped now on the monotonic clock.
bool write_tone_event(int fd, int value) noexcept;

// Tone events into fd, which it takes over, stamped by `clock`.
std::unique_ptr<ToneSwitch> make_event_tone_switch(int fd, TimingClock& clock = steady_timing_clock());

// Opens for writing the first event device ("event" followed by its number,
// in the order of the numbers) in `directory` whose capabilities include
// EV_SND with SND_TONE. -1 when there is none.
int open_tone_event_device(const std::string& directory);

// Opens `path` for writing, non-blocking: an event device only with those
// capabilities; an existing ordinary file or FIFO as it is (it records the
// events), when no link led to it and it has no second name. A link on the
// way is followed only when it belongs to the account the run works as or to
// root. -1 otherwise (a FIFO that nobody has open for reading included).
int open_tone_event_path(const std::string& path);

// --- The Linux console tone

// Starts the console tone (KIOCSOUND with the PC timer's divisor), or
// silences it for 0. Async-signal-safe.
bool set_console_tone(int fd, int frequency_hz) noexcept;

// The console tone of the controlling terminal, when that is a Linux virtual
// console (KDGKBTYPE succeeds) whose tone this process may set; else nullptr.
std::unique_ptr<ToneSwitch> make_console_tone_switch();

// --- The sound card

// ALSA's default PCM, or nullptr when there is none or it fails to take the
// stream (or the program was built without ALSA, or ALSA's library cannot
// be loaded: it is loaded here, at the first call). Prints nothing.
std::unique_ptr<Speaker> make_sound_card_speaker();

// --- Silencing from a signal handler

enum class SignalSilence { Event, Console };

// The descriptor that the signal handlers silence, and how. One at a time;
// disarm only clears it when it is still the one armed.
void arm_signal_silence(SignalSilence how, int fd) noexcept;
void disarm_signal_silence(int fd) noexcept;

// A tone device behind a descriptor that one call sets to a frequency, or to
// 0 for silence: the PC speaker's event device and the console. It owns the
// descriptor, has the signal handlers silence it, and silences it on release.
// Each call is given the moment on `clock`.
using SetTone = bool (*)(int fd, int frequency_hz, TimingClock::time_point at) noexcept;
std::unique_ptr<ToneSwitch> make_descriptor_tone_switch(
    int fd, SignalSilence kind, SetTone set_tone, TimingClock& clock);

// Installs the handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT
// (once; an ignored signal stays ignored). Each silences the armed device,
// then passes the signal on to the handler that was there before, or ends
// the program by it.
void install_silencing_handlers();

}

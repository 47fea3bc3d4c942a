#pragma once

#include "platform/sound_choice.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

inline constexpr double ticks_per_second = 18.2;

// The PC's timer input clock, which the speaker's tone divides.
inline constexpr std::uint32_t pc_timer_hz = 1'193'182;

// The timer's divisor for a tone of `frequency_hz` (above 0): a 16-bit
// count, so below about 19 Hz the tone stays at the lowest it can be.
constexpr std::uint16_t pc_timer_divisor(int frequency_hz)
{
    auto divisor = pc_timer_hz / static_cast<std::uint32_t>(frequency_hz);
    return static_cast<std::uint16_t>(divisor < 1 ? 1 : divisor > 0xFFFF ? 0xFFFF : divisor);
}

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
    // The value of KAVUSERS_SOUND when it named no device, for the run to
    // warn about; empty otherwise.
    virtual std::string_view unknown_choice() const { return {}; }
    // After finish(): why a device that worked was dropped part way (a write
    // it refused, or one it could not take without making the run wait), in
    // the system's words, for the run to warn about; empty when it was not.
    virtual std::string_view failure() const { return {}; }
};

class SilentSpeaker final : public Speaker {
public:
    void tone(int, int) override { }
    void finish() override { }
};

// Silence for a value that names no device: whoever set it did not want the
// default. The value is kept (its first bytes) for the warning.
class UnknownChoiceSpeaker final : public Speaker {
public:
    explicit UnknownChoiceSpeaker(std::string_view value)
    {
        for (; m_length < value.size() && m_length < m_value.size(); ++m_length)
            m_value[m_length] = value[m_length];
    }
    void tone(int, int) override { }
    void finish() override { }
    std::string_view unknown_choice() const override { return { m_value.data(), m_length }; }

private:
    std::array<char, 48> m_value {};
    std::size_t m_length = 0;
};

// The device that the environment variable KAVUSERS_SOUND chooses (see the
// choice below; unset means "auto"), used for the whole run. Also arms the
// handlers that silence it when a request from outside or an abort ends the
// program; a handler that was there before is still called after it. Make
// it after anything else that handles these requests (make_interrupts).
std::unique_ptr<Speaker> make_speaker();

// The device for a choice (its words in any case, see read_sound_choice),
// without arming any handler:
//   "auto" (or ""): the first of the system's tone devices that works, else
//       none;
//   "pcspkr": the PC speaker;
//   "pcspkr:PATH": the PC speaker at PATH, or a record of the tones in a file
//       there (for tests);
//   "alsa": the sound card;
//   "console": the tone of the console;
//   "none" or "off": no tones;
//   any other value: an UnknownChoiceSpeaker.
// A device that does not work gives a silent speaker and prints nothing.
std::unique_ptr<Speaker> make_speaker(std::string_view choice);

// The system's device for a word that names one (neither None nor Unknown):
// where a system lacks a word's device, its make_device_speaker says what
// the word gives there. Null when the device does not work. Where the device
// is opened at the first tone (Linux), a run that sounds none opens none.
std::unique_ptr<Speaker> make_device_speaker(SoundWord word);

// False when the program was built without a sound card device.
bool sound_card_built_in();

}

#pragma once

#include <memory>

namespace platform {

inline constexpr double ticks_per_second = 18.2;

// A tone device. A tone waits while the one before it still sounds; the last
// one keeps sounding while the program goes on.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void tone(int frequency_hz, int length_ticks) = 0;
    // Waits for the last tone to end and silences the device. Called before
    // the program exits, whichever way the run ends; never throws.
    virtual void finish() = 0;
};

class SilentSpeaker final : public Speaker {
public:
    void tone(int, int) override { }
    void finish() override { }
};

// The best tone device this machine offers, or a silent one.
std::unique_ptr<Speaker> make_speaker();

}

/*
 * Turns a descriptor and a SetTone function into a ToneSwitch: each call stamps the tone with the
 * clock's present moment, and m_sounding carries what release still has to silence.
 */
#include "platform/posix/speaker_devices.hpp"

#include <unistd.h>

namespace platform {
namespace {

class DescriptorToneSwitch final : public ToneSwitch {
public:
    DescriptorToneSwitch(int fd, SignalSilence kind, SetTone set_tone, TimingClock& clock)
        : m_fd(fd)
        , m_set_tone(set_tone)
        , m_clock(clock)
    {
        arm_signal_silence(kind, m_fd);
    }

    ~DescriptorToneSwitch() override
    {
        // Comes before the close, or a signal could make the handler write to a descriptor number
        // already reused by another open.
        disarm_signal_silence(m_fd);
        // A signal's handler has silenced it already.
        if (m_sounding && !silenced_by_signal())
            m_set_tone(m_fd, 0, m_clock.now());
        ::close(m_fd);
    }

    bool sound(int frequency_hz, std::chrono::nanoseconds) override
    {
        // Set before the call, so that even a tone reported as failed is silenced on release.
        m_sounding = true;
        return m_set_tone(m_fd, frequency_hz, m_clock.now());
    }

    bool silence() override
    {
        // On failure m_sounding keeps its value, so the destructor tries again.
        if (!m_set_tone(m_fd, 0, m_clock.now()))
            return false;
        m_sounding = false;
        return true;
    }

private:
    int m_fd;
    SetTone m_set_tone;
    TimingClock& m_clock;
    // A device that may still be sounding is silenced on release.
    bool m_sounding = false;
};

}

std::unique_ptr<ToneSwitch> make_descriptor_tone_switch(
    int fd, SignalSilence kind, SetTone set_tone, TimingClock& clock)
{
    return std::make_unique<DescriptorToneSwitch>(fd, kind, set_tone, clock);
}

}

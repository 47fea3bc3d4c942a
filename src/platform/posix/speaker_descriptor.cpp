/*
 * Turns an open descriptor and a function that sets its tone into a ToneSwitch. sound() and
 * silence() both go through set(), which stamps the call with the clock's moment and keeps the
 * words of the first error; the destructor undoes what the constructor armed.
 */
#include "platform/posix/speaker_devices.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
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
        // Disarmed before the close: the system may reuse the number, and a handler would then
        // write to another file.
        disarm_signal_silence(m_fd);
        // A signal's handler has silenced it already.
        if (m_sounding && !silenced_by_signal())
            m_set_tone(m_fd, 0, m_clock.now());
        ::close(m_fd);
    }

    bool sound(int frequency_hz, std::chrono::nanoseconds) override
    {
        // Set before the call, so that release tries to silence the device even when this call
        // fails.
        m_sounding = true;
        return set(frequency_hz);
    }

    bool silence() override
    {
        // On failure m_sounding stays set, and the destructor tries once more.
        if (!set(0))
            return false;
        m_sounding = false;
        return true;
    }

    std::string_view failure() const override { return { m_failure.data(), m_failure_length }; }

private:
    bool set(int frequency_hz)
    {
        if (m_set_tone(m_fd, frequency_hz, m_clock.now()))
            return true;
        // Only the first failure is told: the device is not used again.
        if (m_failure_length == 0) {
            int err = errno;
            std::string_view words = err == EAGAIN || err == EWOULDBLOCK
                ? "it would make the run wait"
                : std::string_view(std::strerror(err));
            // Longer words are cut to the 80 bytes; no null ends them, the length does.
            m_failure_length = std::min(words.size(), m_failure.size());
            std::copy_n(words.data(), m_failure_length, m_failure.data());
        }
        return false;
    }

    int m_fd;
    SetTone m_set_tone;
    TimingClock& m_clock;
    // A device that may still be sounding is silenced on release.
    bool m_sounding = false;
    std::array<char, 80> m_failure {};
    std::size_t m_failure_length = 0;
};

}

std::unique_ptr<ToneSwitch> make_descriptor_tone_switch(
    int fd, SignalSilence kind, SetTone set_tone, TimingClock& clock)
{
    return std::make_unique<DescriptorToneSwitch>(fd, kind, set_tone, clock);
}

}

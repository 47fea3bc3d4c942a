#include "platform/posix/speaker_devices.hpp"

#include <unistd.h>

namespace platform {
namespace {

class DescriptorToneOutput final : public ToneOutput {
public:
    DescriptorToneOutput(int fd, SignalSilence kind, bool (*set_tone)(int, int) noexcept)
        : m_fd(fd)
        , m_set_tone(set_tone)
    {
        arm_signal_silence(kind, m_fd);
    }

    ~DescriptorToneOutput() override
    {
        disarm_signal_silence(m_fd);
        // A signal's handler has silenced it already.
        if (m_sounding && !silenced_by_signal())
            m_set_tone(m_fd, 0);
        ::close(m_fd);
    }

    bool sound(int frequency_hz, std::chrono::nanoseconds) override
    {
        m_sounding = true;
        return m_set_tone(m_fd, frequency_hz);
    }

    bool silence() override
    {
        if (!m_set_tone(m_fd, 0))
            return false;
        m_sounding = false;
        return true;
    }

private:
    int m_fd;
    bool (*m_set_tone)(int, int) noexcept;
    // A device that may still be sounding is silenced on release.
    bool m_sounding = false;
};

}

std::unique_ptr<ToneOutput> make_descriptor_output(int fd, SignalSilence kind, bool (*set_tone)(int, int) noexcept)
{
    return std::make_unique<DescriptorToneOutput>(fd, kind, set_tone);
}

}

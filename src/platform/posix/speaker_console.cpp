#include "platform/posix/speaker_devices.hpp"
#include "platform/speaker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool set_console_tone(int fd, int frequency_hz) noexcept
{
    long divisor = frequency_hz > 0 ? pc_timer_divisor(frequency_hz) : 0;
    while (::ioctl(fd, KIOCSOUND, divisor) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

std::unique_ptr<ToneSwitch> make_console_tone_switch()
{
    int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    char keyboard_type = 0;
    // A virtual console answers KDGKBTYPE; any other terminal refuses it. The
    // silencing also proves that this process may set the tone at all.
    if (::ioctl(fd, KDGKBTYPE, &keyboard_type) < 0 || !set_console_tone(fd, 0)) {
        ::close(fd);
        return nullptr;
    }
    // The console keeps no stamp.
    auto set_tone = [](int console, int frequency_hz, TimingClock::time_point) noexcept {
        return set_console_tone(console, frequency_hz);
    };
    return make_descriptor_tone_switch(fd, SignalSilence::Console, set_tone, steady_timing_clock());
}

}

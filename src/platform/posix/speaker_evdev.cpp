#include "platform/posix/speaker_devices.hpp"

#include "platform/posix/link_walk.hpp"
#include "platform/posix/system.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

bool has_bit(const unsigned char* bits, int bit)
{
    return (bits[bit / CHAR_BIT] >> (bit % CHAR_BIT)) & 1;
}

bool can_sound_tones(int fd)
{
    unsigned char event_types[(EV_MAX + CHAR_BIT) / CHAR_BIT] = {};
    unsigned char sounds[(SND_MAX + CHAR_BIT) / CHAR_BIT] = {};
    return ::ioctl(fd, EVIOCGBIT(0, sizeof event_types), event_types) >= 0 && has_bit(event_types, EV_SND)
        && ::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && has_bit(sounds, SND_TONE);
}

int open_for_tones(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Opens `path` for writing (non-blocking: a FIFO without a reader is
// refused at once) after walk_links() has judged every link on the way, the
// last name's included, trusting only the run's own account's links and
// root's. The file layer also trusts the links of its directory's owner, as
// the kernel does, and it only ever reads through a link; here no
// directory's owner is trusted, because what a link leads to is opened for
// writing, and opening some devices acts (a watchdog is armed, a tape
// rewound, a serial line's modem signals raised): a run as root, or as a
// sysop in a group that may write devices, must open none that another
// account chose. `through_link` tells whether a link was followed. -1
// otherwise.
int open_judging_links(std::string_view path, bool& through_link)
{
    auto start = posix::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start.failed())
        return -1;
    auto own = ::geteuid();
    auto end = posix::walk_links(posix::Descriptor(start.value()), path, { own, own }, "open", path);
    if (end.failed() || end.value().foreign)
        return -1;
    through_link = end.value().links_followed > 0;
    // The name was no link when the walk looked at it; one that took its
    // place since is refused by the open.
    return ::openat(end.value().directory.get(), end.value().name.c_str(),
        O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

}

bool write_tone_event(int fd, int value) noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return write_tone_event(fd, value, TimingClock::time_point(since));
}

bool write_tone_event(int fd, int value, TimingClock::time_point at) noexcept
{
    input_event event {};
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(microseconds / 1'000'000);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(microseconds % 1'000'000);
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = value;
    for (;;) {
        auto written = ::write(fd, &event, sizeof event);
        if (written == static_cast<ssize_t>(sizeof event))
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        // Part of a record: a file that is full.
        if (written >= 0)
            errno = ENOSPC;
        return false;
    }
}

std::unique_ptr<ToneSwitch> make_event_tone_switch(int fd, TimingClock& clock)
{
    if (fd < 0)
        return nullptr;
    return make_descriptor_tone_switch(fd, SignalSilence::Event, write_tone_event, clock);
}

int open_tone_event_device(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return -1;
    std::vector<std::pair<long, std::string>> devices;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with("event") || name.size() == 5)
            continue;
        auto digits = name.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        devices.emplace_back(std::strtol(digits.data(), nullptr, 10), std::string(name));
    }
    ::closedir(dir);
    std::sort(devices.begin(), devices.end());
    for (auto const& [number, name] : devices) {
        int fd = open_for_tones(directory + "/" + name);
        if (fd < 0)
            continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && can_sound_tones(fd))
            return fd;
        ::close(fd);
    }
    return -1;
}

int open_tone_event_path(const std::string& path)
{
    bool through_link = false;
    int fd = open_judging_links(path, through_link);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
        if (S_ISCHR(status.st_mode) && can_sound_tones(fd))
            return fd;
        // A recording is written to as it is, so it is never reached through
        // a link or by a name that another account could have given any file
        // of anyone's (a second hard link). It stays non-blocking: a FIFO
        // that nobody reads must not hold up the run (nor a signal's
        // handler); a write it cannot take at once turns the tones off.
        if ((S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) && !through_link && status.st_nlink == 1) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
            return fd;
        }
    }
    ::close(fd);
    return -1;
}

}

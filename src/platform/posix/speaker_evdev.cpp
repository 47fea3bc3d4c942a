#include "platform/posix/speaker_devices.hpp"

#include <algorithm>
#include <array>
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
#include <utility>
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

// Closes the descriptor it holds, unless that is the current directory's.
class PathDescriptor {
public:
    PathDescriptor() = default;
    explicit PathDescriptor(int fd)
        : m_fd(fd)
    {
    }
    PathDescriptor(const PathDescriptor&) = delete;
    PathDescriptor& operator=(const PathDescriptor&) = delete;
    ~PathDescriptor() { reset(AT_FDCWD); }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, AT_FDCWD); }

private:
    int m_fd = AT_FDCWD;
};

// A link may be followed when it belongs to the account the run works as
// (it leads nowhere that account could not go) or to root (the system names
// its devices by links); any other account's link would lead the run, with
// its rights, to whatever file that account chose.
bool may_follow(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// Opens `path` for writing (non-blocking: a FIFO without a reader is
// refused at once) one name at a time, so that every link on the way is
// judged by may_follow, the last name's included; `through_link` tells
// whether one was followed. -1 with errno set otherwise.
int open_judging_links(std::string_view path, bool& through_link)
{
    constexpr int max_links = 8;
    int links = 0;
    std::string rest(path);
    PathDescriptor directory;
    for (;;) {
        if (rest.starts_with('/')) {
            directory.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (directory.get() < 0)
                return -1;
            rest.erase(0, rest.find_first_not_of('/'));
        }
        auto slash = rest.find('/');
        bool last = slash == std::string::npos;
        std::string name = rest.substr(0, slash);
        rest.erase(0, last ? rest.size() : std::min(rest.find_first_not_of('/', slash), rest.size()));
        if (name.empty() || name == ".") {
            if (last) {
                errno = EISDIR;
                return -1;
            }
            continue;
        }
        if (last) {
            int fd = ::openat(directory.get(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
            if (fd >= 0 || errno != ELOOP)
                return fd;
        }
        // The name itself, a link included: what it is and whose is read
        // from what was opened, so that no other file can take its place
        // between the look and the use.
        PathDescriptor step(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (step.get() < 0)
            return -1;
        struct stat status {};
        if (::fstat(step.get(), &status) != 0)
            return -1;
        if (!S_ISLNK(status.st_mode)) {
            if (last) {
                // It was a link a moment ago.
                errno = ELOOP;
                return -1;
            }
            if (!S_ISDIR(status.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            directory.reset(step.release());
            continue;
        }
        if (!may_follow(status) || ++links > max_links) {
            errno = ELOOP;
            return -1;
        }
        std::array<char, PATH_MAX> target;
        auto length = ::readlinkat(step.get(), "", target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            errno = ELOOP;
            return -1;
        }
        through_link = true;
        std::string followed(target.data(), static_cast<std::size_t>(length));
        rest = last ? followed : followed + "/" + rest;
    }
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

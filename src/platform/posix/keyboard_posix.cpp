#include "platform/keyboard.hpp"
#include "platform/posix/interrupts_posix.hpp"
#include "platform/posix/system.hpp"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The rest of a key that sends several bytes (an arrow, a function key)
// arrives with its first byte or just after it.
constexpr int rest_of_key_ms = 50;

// How often a wait for a key looks whether the program was asked to stop:
// a signal may come just before the wait begins, so its EINTR alone would not do.
constexpr int interrupt_check_ms = 100;

// False when the program was asked to stop (or input failed) before a key came.
bool wait_for_input(int fd)
{
    for (;;) {
        if (interrupt_requested())
            return false;
        pollfd key { fd, POLLIN, 0 };
        int n = ::poll(&key, 1, interrupt_check_ms);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool read_byte(int fd)
{
    std::uint8_t byte = 0;
    auto n = posix::read(fd, std::span(&byte, 1));
    return !n.failed() && n.value() == 1;
}

class ConsoleKeyboard final : public Keyboard {
public:
    bool is_console() const override { return ::isatty(0) == 1 && ::isatty(1) == 1; }

    void wait_for_key() override
    {
        termios saved {};
        if (::tcgetattr(0, &saved) != 0)
            return;
        termios raw = saved;
        // No signals either: Ctrl-C is a key like any other here, and the
        // terminal mode is always put back.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Keys typed while the run went on must not answer the prompt.
        ::tcflush(0, TCIFLUSH);
        if (::tcsetattr(0, TCSANOW, &raw) != 0)
            return;

        if (wait_for_input(0) && read_byte(0)) {
            // Swallow the rest of the key, so that it does not reach the shell.
            pollfd more { 0, POLLIN, 0 };
            while (::poll(&more, 1, rest_of_key_ms) == 1 && (more.revents & POLLIN) && read_byte(0)) { }
        }
        ::tcsetattr(0, TCSAFLUSH, &saved);
    }
};

}

// The terminal of standard input.
std::unique_ptr<Keyboard> make_keyboard()
{
    return std::make_unique<ConsoleKeyboard>();
}

}

// FIXME: stub until the console keyboard lands.
#include "platform/keyboard.hpp"

#include <unistd.h>

namespace platform {
namespace {
class ConsoleKeyboard final : public Keyboard {
public:
    bool is_console() const override { return ::isatty(0) && ::isatty(1); }
    void wait_for_key() override { }
};
}
std::unique_ptr<Keyboard> make_console_keyboard() { return std::make_unique<ConsoleKeyboard>(); }
}

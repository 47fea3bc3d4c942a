#pragma once

#include <memory>

namespace platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // True when both standard input and standard output are a terminal, the
    // only case in which the operator can be asked for a key.
    virtual bool is_console() const = 0;
    // Discards keys typed ahead, then waits for one key press, unechoed, and
    // leaves the terminal as it was. Ctrl-C is a key like any other here;
    // Shift, Ctrl, Alt and the lock keys alone are no key press. Never fails.
    virtual void wait_for_key() = 0;
};

// The operator's keyboard.
std::unique_ptr<Keyboard> make_keyboard();

}

#pragma once

#include <memory>

namespace platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // True when both standard input and standard output are a terminal, the
    // only case in which the operator can be asked for a key.
    virtual bool is_console() const = 0;
    // Discards keys typed ahead, then waits for one key press in raw mode and
    // restores the terminal mode. Never fails.
    virtual void wait_for_key() = 0;
};

// The terminal of standard input; on Windows the console (a terminal there
// is standard input and output that are both consoles; Shift, Ctrl, Alt and
// the lock keys alone are no key press).
std::unique_ptr<Keyboard> make_keyboard();

}

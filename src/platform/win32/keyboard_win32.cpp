#include "platform/keyboard.hpp"
#include "platform/win32/win32.hpp"

namespace platform {
namespace {

// How often a wait for a key looks whether the program was asked to stop.
constexpr DWORD interrupt_check_ms = 100;

bool is_console_handle(DWORD which)
{
    DWORD mode = 0;
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Shift, Ctrl, Alt, the Windows keys and the locks alone make no key press,
// as on a PC keyboard they gave the program no character.
bool is_modifier(WORD key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// The console of standard input; a terminal here is standard input and
// output that are both consoles.
class ConsoleKeyboard final : public Keyboard {
public:
    bool is_console() const override { return is_console_handle(STD_INPUT_HANDLE) && is_console_handle(STD_OUTPUT_HANDLE); }

    void wait_for_key() override
    {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD saved = 0;
        if (!::GetConsoleMode(input, &saved))
            return;
        // No line editing, no echo, and Ctrl-C is a key like any other here;
        // the console's mode is always put back.
        if (!::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)))
            return;
        // Keys typed while the run went on must not answer the prompt.
        ::FlushConsoleInputBuffer(input);
        for (;;) {
            // A request to stop ends the wait too.
            auto ready = ::WaitForSingleObject(input, interrupt_check_ms);
            if (interrupt_requested() || ready == WAIT_FAILED)
                break;
            if (ready != WAIT_OBJECT_0)
                continue;
            INPUT_RECORD record {};
            DWORD got = 0;
            if (!::ReadConsoleInputW(input, &record, 1, &got) || got == 0)
                break;
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown
                && !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
                break;
        }
        ::SetConsoleMode(input, saved);
    }
};

}

std::unique_ptr<Keyboard> make_keyboard()
{
    return std::make_unique<ConsoleKeyboard>();
}

}

#include "platform/dos/keyboard_dos.hpp"

#include "platform/keyboard.hpp"

#include <memory>

namespace dos {

bool key_waiting()
{
    u16 ax = 0x0100;
    u8 none = 0;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(none) : : "cc");
    return !none;
}

void flush_type_ahead()
{
    while (key_waiting())
        read_key();
}

u16 read_key()
{
    u16 ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc");
    return ax;
}

bool break_requested()
{
    u16 ax = 0x0100;
    u8 none = 0;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(none) : : "cc");
    if (!none && (ax & 0xFF) == 0x03) {
        read_key();
        if (dos_break_first == no_break)
            dos_break_first = ctrl_c_key;
        if (dos_break_count != 0xFF)
            dos_break_count = static_cast<u8>(dos_break_count + 1);
    }
    return dos_break_count != 0;
}

namespace {

class DosKeyboard final : public platform::Keyboard {
public:
    // The operator can be asked only when the program's input and output are
    // both the console.
    bool is_console() const override
    {
        auto in = handle_kind(0);
        auto out = handle_kind(1);
        return in.device && in.console_input && out.device && out.console_output;
    }

    void wait_for_key() override
    {
        // Keys typed while the run went on must not answer the prompt.
        flush_type_ahead();
        read_key();
    }
};

}

}

namespace platform {

std::unique_ptr<Keyboard> make_keyboard() { return std::make_unique<dos::DosKeyboard>(); }

}

#include "platform/dos/keyboard_dos.hpp"
#include "platform/interrupts.hpp"

namespace platform {
namespace {

// What a shell reports for a program ended by SIGINT, so that a batch file
// sees a stopped run as a failure, as it does on Linux.
constexpr dos::u8 interrupted_exit_code = 128 + 2;

// Ctrl-C and Ctrl-Break, noted by the start-up code's handlers (and taken
// from the keyboard buffer where DOS did not look for them).
class DosInterrupts final : public Interrupts {
public:
    bool requested() const override { return dos::break_requested(); }

    std::string_view name() const override
    {
        switch (dos_break_first_key()) {
        case dos::ctrl_c_key:
            return "Ctrl-C";
        case dos::ctrl_break_key:
            return "Ctrl-Break";
        default:
            return {};
        }
    }

    void end_if_requested() override
    {
        if (dos::break_requested())
            dos::exit_program(interrupted_exit_code);
    }

private:
    static dos::u8 dos_break_first_key() { return dos::dos_break_first; }
};

}

std::unique_ptr<Interrupts> make_interrupts() { return std::make_unique<DosInterrupts>(); }

}

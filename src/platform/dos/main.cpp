// KAVUSERS.EXE: the start-up code calls dos_main with the data segment set up.
#include "kavusers/driver.hpp"
#include "platform/dos/dos.hpp"

#include <algorithm>
#include <string_view>

extern "C" dos::u8 dos_main()
{
    dos::dos_take_vectors();
    dos::guard_standard_handles();
    // The tail as DOS gives it: the length byte, then the text and a CR.
    auto length = std::min<std::size_t>(dos::dos_command_tail[0], sizeof dos::dos_command_tail - 1);
    std::string_view tail(reinterpret_cast<const char*>(dos::dos_command_tail + 1), length);
    kavusers::ExitStatus status;
    {
        auto files = platform::make_files();
        auto terminal = platform::make_terminal();
        auto interrupts = platform::make_interrupts();
        auto speaker = platform::make_speaker();
        auto keyboard = platform::make_keyboard();
        auto errors = platform::make_error_output();
        platform::Platform platform { *files, *terminal, *speaker, *keyboard, *interrupts, *errors };
        status = kavusers::run_kavusers(platform, tail);
        // A run stopped by Ctrl-C or Ctrl-Break ends as one stopped by SIGINT.
        interrupts->end_if_requested();
    }
    dos::exit_program(static_cast<dos::u8>(status));
}

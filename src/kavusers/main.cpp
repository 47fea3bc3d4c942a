#include "kavusers/driver.hpp"
#include "kavusers/help.hpp"
#include "platform/command_line.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    auto tail = platform::command_tail(platform::program_arguments(argc, argv));
    // Before anything is made: asking for help touches no file and no device.
    if (auto answer = kavusers::help_answer(tail); !answer.empty()) {
        bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
        return written && std::fflush(stdout) == 0 ? 0 : 2;
    }
    auto files = platform::make_files();
    auto terminal = platform::make_terminal();
    // Before the speaker, whose signal handlers pass the signals on to these.
    auto interrupts = platform::make_interrupts();
    auto speaker = platform::make_speaker();
    auto keyboard = platform::make_keyboard();
    auto errors = platform::make_error_output();
    platform::Platform platform { *files, *terminal, *speaker, *keyboard, *interrupts, *errors };
    auto status = kavusers::run_kavusers(platform, tail);
    // A run stopped by a signal, or one that came too late to stop it, ends
    // by that signal once everything is done, as the shell expects.
    interrupts->end_if_requested();
    return static_cast<int>(status);
}

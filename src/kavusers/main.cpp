#include "kavusers/driver.hpp"

#include <string>

int main(int argc, char** argv)
{
    // The program was written for one line of command tail; the arguments
    // joined with single blanks stand for it.
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }

    auto files = platform::make_posix_files();
    auto terminal = platform::make_stdout_terminal();
    auto speaker = platform::make_speaker();
    auto keyboard = platform::make_console_keyboard();
    platform::Platform platform { *files, *terminal, *speaker, *keyboard };
    return static_cast<int>(kavusers::run_kavusers(platform, tail));
}

#include "kavusers/driver.hpp"
#include "platform/command_line.hpp"

int main(int argc, char** argv)
{
    auto tail = platform::command_tail(platform::program_arguments(argc, argv));
    auto files = platform::make_files();
    auto terminal = platform::make_terminal();
    auto speaker = platform::make_speaker();
    auto keyboard = platform::make_keyboard();
    platform::Platform platform { *files, *terminal, *speaker, *keyboard };
    return static_cast<int>(kavusers::run_kavusers(platform, tail));
}

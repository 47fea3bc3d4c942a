/*
 * Copies the arguments into strings, leaving out the first entry.
 */
#include "platform/command_line.hpp"

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    if (argc < 1)
        return {};
    return { argv + 1, argv + argc };
}

}

#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments the program was started with, its own name left out, each as
// the bytes the program works with: on Linux argv as it stands.
std::vector<std::string> program_arguments(int argc, char** argv);

// The program was written for one line of command tail; the arguments joined
// with single blanks stand for it.
std::string command_tail(const std::vector<std::string>& arguments);

}

#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments the program was started with, its own name left out, each as
// the bytes the program works with: on Linux argv as it stands; on Windows
// the wide command line, split as the C runtime splits it, in UTF-8 (where
// it also puts standard output and error into binary mode, so that their
// bytes arrive as on Linux, and a console's output code page to UTF-8 until
// the program exits). Call it once, first thing.
std::vector<std::string> program_arguments(int argc, char** argv);

// The program was written for one line of command tail; the arguments joined
// with single blanks stand for it.
std::string command_tail(const std::vector<std::string>& arguments);

}

#pragma once

#include "platform/terminal.hpp"

namespace platform {

// The ANSI renderer of make_terminal writing to `fd`, for a terminal of a
// fixed size (rows and columns of at least 1) instead of the one the terminal
// reports. The descriptor stays the caller's.
std::unique_ptr<Terminal> make_ansi_terminal(int fd, int rows, int columns);

}

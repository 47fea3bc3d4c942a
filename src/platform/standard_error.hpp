#pragma once

#include <string_view>

namespace platform {

// Writes one line (the line end is added) to the program's standard error,
// where the operator's log takes it apart from the screen. Best effort: a
// closed or failing standard error is ignored.
void write_error_line(std::string_view line);

}

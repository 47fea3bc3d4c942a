#include "platform/standard_error.hpp"

// A hosted build has the C library's standard error on every system; a
// freestanding one writes to its own in its platform layer.
#if __STDC_HOSTED__

#include <cstdio>

namespace platform {

void write_error_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}

#endif

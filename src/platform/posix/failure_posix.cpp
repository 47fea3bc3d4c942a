/*
 * Appends strerror's words for an errno code.
 */
#include "platform/failure.hpp"

#include <cstring>

namespace platform {

void add_system_words(FailureText& text, FailureSource source, std::uint32_t code)
{
    // Codes from any other source leave the text unchanged.
    if (source == FailureSource::Errno)
        text.add(std::strerror(static_cast<int>(code)), failure_reason_bytes);
}

}

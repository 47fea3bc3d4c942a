#include "platform/dos/dos_file_calls.hpp"
#include "platform/failure.hpp"

namespace platform {

// Only DOS's codes have words here: the program's own run time has none for
// errno, and the table's text stands in for them.
void add_system_words(FailureText& text, FailureSource source, std::uint32_t code)
{
    if (source == FailureSource::Dos)
        text.add(dos::error_text(static_cast<dos::u16>(code)), failure_reason_bytes);
}

}

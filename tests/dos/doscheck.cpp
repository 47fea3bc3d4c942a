#include "platform/dos/dos.hpp"
#include <string>
#include <vector>

extern "C" dos::u8 dos_main()
{
    std::string tail(reinterpret_cast<const char*>(dos::dos_command_tail + 1), dos::dos_command_tail[0]);
    std::vector<std::string> words;
    std::string text = "tail=[" + tail + "]\r\n";
    dos::write_handle(1, text.data(), static_cast<dos::u16>(text.size()));
    int code = 0;
    for (char c : tail)
        if (c >= '0' && c <= '9')
            code = code * 10 + (c - '0');
    return static_cast<dos::u8>(code);
}

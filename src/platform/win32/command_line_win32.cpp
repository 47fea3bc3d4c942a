#include "platform/command_line.hpp"
#include "platform/win32/win32.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace platform {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

UINT console_output_code_page = 0;

void restore_console_output_code_page() { ::SetConsoleOutputCP(console_output_code_page); }

// The programs write UTF-8; a console shows bytes in its output code page,
// so it gets UTF-8 for the run and its own back at the end. The C runtime
// writes an unbuffered console a byte at a time, which splits every glyph of
// more than one byte: buffered, the text goes out in whole pieces.
void console_output_in_utf8()
{
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return;
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    console_output_code_page = ::GetConsoleOutputCP();
    if (console_output_code_page == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;
    std::atexit(restore_console_output_code_page);
}

}

std::vector<std::wstring> split_command_line(std::wstring_view line)
{
    std::vector<std::wstring> arguments;
    std::size_t i = 0;

    // The program's name knows no escapes.
    std::wstring name;
    if (i < line.size() && line[i] == L'"') {
        ++i;
        while (i < line.size() && line[i] != L'"')
            name += line[i++];
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && !is_blank(line[i]))
            name += line[i++];
    }
    arguments.push_back(std::move(name));

    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::wstring argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == L'\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == L'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < line.size() && line[i] == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument += L'"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, L'\\');
                }
                continue;
            }
            if (line[i] == L'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    argument += L'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += line[i++];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<std::string> program_arguments(int, char**)
{
    // What is written to standard output and error arrives byte for byte,
    // line ends included, as on Linux: the C runtime would add a CR to each LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    console_output_in_utf8();

    // main()'s argv holds the arguments in the ANSI code page, which cannot
    // spell every name; the wide command line can.
    auto words = split_command_line(::GetCommandLineW());
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < words.size(); ++i)
        arguments.push_back(utf8_from_wide(words[i]));
    return arguments;
}

}

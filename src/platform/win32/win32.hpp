#pragma once

// What the Windows layer's files share. Windows types stay in win32/.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/failure.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's bytes are UTF-8 wherever they meet Windows' UTF-16: file
// names, the command line. Invalid sequences become U+FFFD either way.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The program's failure for a Windows error code (GetLastError).
ErrorNumber error_number_from_windows_error(DWORD code);
// The system's own text for the code, in UTF-8, without the final period
// and line end; empty when the system has none.
std::string windows_error_text(DWORD code);

// The Failure for a Windows error code; `operation` and `name` add context
// to the text and name its subject, as failure_from_errno does, and the
// system's own text for the code, looked up when printed, is its reason.
Failure windows_failure(DWORD code, std::string_view operation, std::string_view name);

// True once a console event (Ctrl-C, Ctrl-Break, the console closed) asked
// the program to stop, after make_interrupts(), for the waits of the
// Windows layer that a request must end. Safe from any thread.
bool interrupt_requested() noexcept;

// A command line split into arguments as the C runtime splits it for main(),
// the program's own name first: blanks (spaces, tabs) separate arguments
// outside quotes; "..." groups; 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote; "" inside quotes is a
// literal quote; other backslashes stand as they are. The program's name
// ends at the first blank, or is everything between its quotes.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}

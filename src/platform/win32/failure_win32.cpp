/*
 * Carries text and errors across the border between Windows and the portable code. Names go to the
 * system as UTF-16 and come back as UTF-8. A failed call's code becomes a Failure that holds both
 * a portable ErrorNumber and the raw code, and the system's own wording is looked up from that raw
 * code when a text is put together.
 */
#include "platform/win32/win32.hpp"

#include <cstring>

namespace platform {
namespace {

// Not in every edition of the headers.
constexpr DWORD error_disk_quota_exceeded = 1295;

}

std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    // The first call, given no buffer, only measures. The explicit length means no terminator is
    // counted: the two bytes of "é" give a size of 1.
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string utf8_from_wide(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

ErrorNumber error_number_from_windows_error(DWORD code)
{
    // Several codes share one number, so a file held open elsewhere reads as PermissionDenied; a
    // code not listed here becomes DeviceIo.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
        return ErrorNumber::FileNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return ErrorNumber::PermissionDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case error_disk_quota_exceeded:
    case ERROR_FILE_TOO_LARGE:
        return ErrorNumber::DiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return ErrorNumber::FileExists;
    case ERROR_TOO_MANY_OPEN_FILES:
        return ErrorNumber::TooManyFiles;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return ErrorNumber::PathAccess;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_ACCESS:
        return ErrorNumber::BadFileMode;
    default:
        return ErrorNumber::DeviceIo;
    }
}

std::string windows_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own memory through this argument,
    // hence the cast. IGNORE_INSERTS leaves %1 and the like as they stand, as no arguments are
    // passed.
    auto length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return {};
    std::wstring_view text(buffer, length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    // The view points into the system's buffer, so the copy must come before LocalFree.
    auto result = utf8_from_wide(text);
    ::LocalFree(buffer);
    return result;
}

void add_system_words(FailureText& text, FailureSource source, std::uint32_t code)
{
    // Errno and Windows codes overlap in value, so the source picks the table; for any other
    // source nothing is added.
    if (source == FailureSource::Errno)
        text.add(std::strerror(static_cast<int>(code)), failure_reason_bytes);
    else if (source == FailureSource::Windows)
        text.add(windows_error_text(code), failure_reason_bytes);
}

Failure windows_failure(DWORD code, std::string_view operation, std::string_view name)
{
    return Failure(error_number_from_windows_error(code), FailureSource::Windows, code, operation, name);
}

}

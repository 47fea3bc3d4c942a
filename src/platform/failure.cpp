#include "platform/failure.hpp"

#include <algorithm>
#include <cerrno>

namespace platform {

Failure::Failure(ErrorNumber number, std::string_view text)
    : m_number(number)
    , m_length(static_cast<std::uint8_t>(std::min(text.size(), max_text_bytes)))
{
    std::copy_n(text.data(), m_length, m_text);
}

Failure Failure::interruption()
{
    Failure failure(ErrorNumber::Internal, "Interrupted");
    failure.m_interruption = true;
    return failure;
}

ErrorNumber error_number_from_errno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ErrorNumber::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return ErrorNumber::PermissionDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ErrorNumber::DiskFull;
    case EEXIST:
        return ErrorNumber::FileExists;
    case EMFILE:
    case ENFILE:
        return ErrorNumber::TooManyFiles;
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EXDEV:
        return ErrorNumber::PathAccess;
    case EBADF:
    case EINVAL:
        return ErrorNumber::BadFileMode;
    default:
        return ErrorNumber::DeviceIo;
    }
}

std::string_view error_text(ErrorNumber number)
{
    switch (number) {
    case ErrorNumber::BadFileMode:
        return "Bad file mode";
    case ErrorNumber::FileNotFound:
        return "File not found";
    case ErrorNumber::DeviceIo:
        return "Device I/O error";
    case ErrorNumber::FileExists:
        return "File already exists";
    case ErrorNumber::DiskFull:
        return "Disk full";
    case ErrorNumber::TooManyFiles:
        return "Too many files";
    case ErrorNumber::PermissionDenied:
        return "Permission denied";
    case ErrorNumber::PathAccess:
        return "Path/File access error";
    case ErrorNumber::Internal:
        return "Internal error";
    }
    return "Internal error";
}

Failure errno_failure(int err, std::string_view operation, std::string_view name)
{
    auto number = error_number_from_errno(err);
    // "Disk full (write KAVUSERS.DAT)"; a long name is cut, the parenthesis kept.
    char text[Failure::max_text_bytes];
    std::size_t length = 0;
    auto append = [&](std::string_view piece, std::size_t keep_free) {
        auto room = Failure::max_text_bytes - keep_free - length;
        auto take = std::min(piece.size(), room);
        std::copy_n(piece.data(), take, text + length);
        length += take;
    };
    append(error_text(number), 1);
    append(" (", 1);
    append(operation, 1);
    if (!name.empty()) {
        append(" ", 1);
        append(name, 1);
    }
    append(")", 0);
    return Failure(number, std::string_view(text, length));
}

}

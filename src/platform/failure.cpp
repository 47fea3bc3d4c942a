#include "platform/failure.hpp"

#include <algorithm>
#include <cerrno>
#if !KAVUSERS_DOS
#include <cstring>
#endif

namespace platform {
namespace {

template<std::size_t size>
std::uint8_t keep(std::string_view text, char (&into)[size])
{
    auto length = std::min(text.size(), size);
    std::copy_n(text.data(), length, into);
    return static_cast<std::uint8_t>(length);
}

}

Failure::Failure(ErrorNumber number, std::string_view text, std::string_view subject, std::string_view reason)
    : m_number(number)
    , m_text_length(keep(text, m_text))
    , m_subject_length(keep(subject, m_subject))
    , m_reason_length(keep(reason, m_reason))
{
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
#ifdef EDQUOT
    case EDQUOT:
#endif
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
    case ErrorNumber::IllegalFunctionCall:
        return "Illegal function call";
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

Failure failure_from_errno(int err, std::string_view operation, std::string_view name)
{
#if !KAVUSERS_DOS
    // The system's own words, as any other program on it would say them.
    std::string_view reason = std::strerror(err);
#else
    std::string_view reason;
#endif
    return failure_of(error_number_from_errno(err), operation, name, reason);
}

Failure write_refused(std::string_view operation, std::string_view name)
{
    return failure_from_errno(EACCES, operation, name);
}

Failure file_missing(std::string_view operation, std::string_view name)
{
    return failure_from_errno(ENOENT, operation, name);
}

Failure failure_of(ErrorNumber number, std::string_view operation, std::string_view name, std::string_view reason)
{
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
    return Failure(number, std::string_view(text, length), name, reason);
}

}

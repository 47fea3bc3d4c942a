#include "platform/failure.hpp"

#include <cerrno>
#include <system_error>

namespace platform {

Failure::Failure(ErrorNumber number, std::string text, std::string subject, std::string reason)
    : m_number(number)
    , m_text(std::move(text))
    , m_subject(std::move(subject))
    , m_reason(reason.empty() ? m_text : std::move(reason))
{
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
    // The system's own words, as any other program on it would say them.
    return failure_of(error_number_from_errno(err), operation, name, std::generic_category().message(err));
}

Failure failure_of(ErrorNumber number, std::string_view operation, std::string_view name, std::string reason)
{
    std::string text(error_text(number));
    text += " (";
    text += operation;
    if (!name.empty()) {
        text += ' ';
        text += name;
    }
    text += ')';
    return Failure(number, std::move(text), std::string(name), std::move(reason));
}

void throw_errno(int err, std::string_view operation, std::string_view name)
{
    throw failure_from_errno(err, operation, name);
}

void throw_failure(ErrorNumber number, std::string_view operation, std::string_view name)
{
    throw failure_of(number, operation, name, {});
}

}

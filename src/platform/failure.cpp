/*
 * Turns a failure's stored number, code, operation and subject into the short texts an operator
 * reads, and turns errno values into such failures. Nothing is formatted when a failure is made;
 * text() and reason() build their result on demand in a fixed buffer, cutting whatever does not
 * fit. Both end in the same two helpers, so a failure without an operation reads alike through
 * either. The errno helpers at the end keep the raw code beside the table number, which lets
 * reason() use the system's wording.
 */
#include "platform/failure.hpp"

#include <algorithm>
#include <cerrno>

namespace platform {

// add_text() fills up to failure_text_bytes of a buffer that is failure_reason_bytes long, so a
// larger text limit would write past its end.
static_assert(failure_text_bytes <= failure_reason_bytes);

// Appends as much of the piece as fits below `limit` less `keep_free`. With limit 95, one byte
// kept free and 90 used, a piece of 10 gives 4 bytes. The comparison comes before the subtraction
// because `end - m_length` is unsigned and would wrap once the text is past `end`.
void FailureText::add(std::string_view piece, std::size_t limit, std::size_t keep_free)
{
    auto end = limit - keep_free;
    auto take = m_length < end ? std::min(piece.size(), end - m_length) : 0;
    std::copy_n(piece.data(), take, m_bytes + m_length);
    m_length += take;
}

Failure::Failure(ErrorNumber number, FailureSource source, std::uint32_t code, std::string_view operation,
    std::string_view subject, std::string_view reason)
    : m_number(number)
    , m_source(source)
    , m_code(code)
    , m_operation(operation)
    , m_reason(reason)
    , m_subject_length(static_cast<std::uint8_t>(std::min(subject.size(), failure_subject_bytes)))
{
    // No terminator is written and the rest of the array stays uninitialised, so every read of the
    // subject must go by m_subject_length.
    std::copy_n(subject.data(), m_subject_length, m_subject);
}

Failure Failure::about(std::string_view subject, std::string_view rest)
{
    // The empty operation matters: it sends add_text() to the program's own words, where the
    // subject is put before `rest`.
    Failure failure(ErrorNumber::IllegalFunctionCall, FailureSource::Program, 0, {}, subject, rest);
    failure.m_kind = Kind::Sentence;
    return failure;
}

Failure Failure::interruption()
{
    // The number is the one real internal errors carry, so only the kind tells an interruption
    // apart.
    Failure failure(ErrorNumber::Internal, "Interrupted");
    failure.m_kind = Kind::Interruption;
    return failure;
}

void Failure::add_own_words(FailureText& words, std::size_t limit) const
{
    if (m_kind == Kind::Sentence) {
        words.add(std::string_view(m_subject, m_subject_length), limit);
        words.add(" ", limit);
    }
    words.add(m_reason, limit);
}

void Failure::add_text(FailureText& text) const
{
    constexpr auto limit = failure_text_bytes;
    // The program's own with no operation: its reason says it all.
    if (m_operation.empty()) {
        add_own_words(text, limit);
        return;
    }
    // "Disk full (write KAVUSERS.DAT)"; a long name is cut, the parenthesis kept.
    text.add(error_text(m_number), limit, 1);
    // Each piece before the closing parenthesis leaves one byte free, so that the last add always
    // has room for it.
    text.add(" (", limit, 1);
    text.add(m_operation, limit, 1);
    if (m_subject_length != 0) {
        text.add(" ", limit, 1);
        text.add(std::string_view(m_subject, m_subject_length), limit, 1);
    }
    text.add(")", limit);
}

// Each text is made in the one object returned, never copied.
FailureText Failure::text() const
{
    FailureText text;
    add_text(text);
    return text;
}

FailureText Failure::reason() const
{
    FailureText reason;
    if (m_source == FailureSource::Program)
        add_own_words(reason, failure_reason_bytes);
    else
        add_system_words(reason, m_source, m_code);
    // Reached when the system has no words for the code or the program gave no reason. Nothing has
    // been added yet, so the general text starts at the front of the buffer.
    if (reason.m_length == 0)
        add_text(reason);
    return reason;
}

// Many codes share one table number, and any code not listed counts as a device error.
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
    // The switch has no default, so a compiler can warn of an enumerator left out; this answers a
    // value outside the enumeration.
    return "Internal error";
}

Failure failure_from_errno(int err, std::string_view operation, std::string_view name)
{
    auto code = static_cast<std::uint32_t>(err);
    return Failure(error_number_from_errno(err), FailureSource::Errno, code, operation, name);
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
    return Failure(number, FailureSource::Program, 0, operation, name, reason);
}

}

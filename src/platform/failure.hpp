#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// The program's own small table of failures. The numbers are what the operator
// sees in the last-resort diagnostic; they carry no meaning beyond that.
enum class ErrorNumber : int {
    // A value the program refuses (a level out of range, a command word):
    // the number for the refusals and warnings it reports itself.
    IllegalFunctionCall = 5,
    BadFileMode = 54,
    FileNotFound = 53,
    DeviceIo = 57,
    FileExists = 58,
    DiskFull = 61,
    TooManyFiles = 67,
    PermissionDenied = 70,
    PathAccess = 75,
    Internal = 51,
};

// Every refusal or I/O error of a platform operation becomes one of these, and
// so does every refusal or warning that the program reports to the operator.
// It is returned in a Result, never thrown (see result.hpp for who answers
// it). A plain value of fixed size: the number, the short
// text the screen's last-resort diagnostic shows, and for the operator's
// standard-error line the file or word concerned and the reason in the
// system's own words; each text lives in the object, cut to fit.
class Failure {
public:
    static constexpr std::size_t max_text_bytes = 95;
    static constexpr std::size_t max_subject_bytes = 63;
    static constexpr std::size_t max_reason_bytes = 207;

    Failure(ErrorNumber number, std::string_view text, std::string_view subject = {}, std::string_view reason = {});
    // Only to fill fixed room for failures to come.
    Failure()
        : Failure(ErrorNumber::Internal, {})
    {
    }

    // Not an error of any operation: the run was asked to stop (a signal)
    // and stops at a point where it can. The driver answers it apart from
    // the line table.
    static Failure interruption();
    bool is_interruption() const { return m_interruption; }

    ErrorNumber number() const { return m_number; }
    // "Disk full (write KAVUSERS.DAT)".
    std::string_view text() const { return std::string_view(m_text, m_text_length); }
    // "KAVUSERS.DAT"; "." is the current directory; empty when there is none.
    std::string_view subject() const { return std::string_view(m_subject, m_subject_length); }
    // "No space left on device"; never empty (the text when nothing better).
    std::string_view reason() const
    {
        return m_reason_length == 0 ? text() : std::string_view(m_reason, m_reason_length);
    }

private:
    ErrorNumber m_number;
    bool m_interruption = false;
    std::uint8_t m_text_length;
    std::uint8_t m_subject_length;
    std::uint8_t m_reason_length;
    char m_text[max_text_bytes];
    char m_subject[max_subject_bytes];
    char m_reason[max_reason_bytes];
};

ErrorNumber error_number_from_errno(int err);
std::string_view error_text(ErrorNumber number);

// The Failure for an errno value: `operation` and `name` add context to the
// text ("Disk full (write KAVUSERS.DAT)"), `name` is its subject and the
// system's message for `err` its reason.
Failure failure_from_errno(int err, std::string_view operation, std::string_view name);
// The refusal to write (or replace) a file that may only be read, in the
// words the system uses for its own refusal.
Failure write_refused(std::string_view operation, std::string_view name);
// A file the run needs and does not have, as the system says it.
Failure file_missing(std::string_view operation, std::string_view name);
// The same for a failure already mapped to the table, with the system's
// reason (the table's text when empty).
Failure failure_of(ErrorNumber number, std::string_view operation, std::string_view name, std::string_view reason);

}

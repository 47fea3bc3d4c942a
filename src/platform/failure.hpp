#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// The program's own small table of failures. The numbers are what the operator
// sees in the last-resort diagnostic; they carry no meaning beyond that.
enum class ErrorNumber : int {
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

// Every refusal or I/O error of a platform operation becomes one of these. It
// is returned in a Result, never thrown, and every caller passes it on up to
// the driver's trap. A plain value of fixed size: its text lives in the
// object, cut to fit.
class Failure {
public:
    static constexpr std::size_t max_text_bytes = 95;

    Failure(ErrorNumber number, std::string_view text);

    // Not an error of any operation: the run was asked to stop (a signal)
    // and stops at a point where it can. The driver answers it apart from
    // the line table.
    static Failure interruption();
    bool is_interruption() const { return m_interruption; }

    ErrorNumber number() const { return m_number; }
    std::string_view text() const { return std::string_view(m_text, m_length); }

private:
    ErrorNumber m_number;
    bool m_interruption = false;
    std::uint8_t m_length;
    char m_text[max_text_bytes];
};

ErrorNumber error_number_from_errno(int err);
std::string_view error_text(ErrorNumber number);

// The Failure for an errno value; `operation` and `name` only add context to
// the text ("Disk full (write KAVUSERS.DAT)").
Failure errno_failure(int err, std::string_view operation, std::string_view name);

}

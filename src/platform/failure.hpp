#pragma once

#include <exception>
#include <string>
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

// Every refusal or I/O error of a platform operation becomes one of these. Only
// platform operations throw it and only the driver catches it.
class Failure : public std::exception {
public:
    Failure(ErrorNumber number, std::string text);

    ErrorNumber number() const { return m_number; }
    const std::string& text() const { return m_text; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    ErrorNumber m_number;
    std::string m_text;
};

ErrorNumber error_number_from_errno(int err);
std::string_view error_text(ErrorNumber number);

// Throws the Failure for an errno value; `operation` and `name` only add
// context to the text ("Disk full (write KAVUSERS.DAT)").
[[noreturn]] void throw_errno(int err, std::string_view operation, std::string_view name);
// The same for a failure already mapped to the table.
[[noreturn]] void throw_failure(ErrorNumber number, std::string_view operation, std::string_view name);

}

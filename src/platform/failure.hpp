#pragma once

#include <exception>
#include <string>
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
// Only platform operations throw it and only the driver catches it. A plain
// value: the number, the short text the screen's last-resort diagnostic
// shows, and for the operator's standard-error line the file or word
// concerned and the reason in the system's own words.
class Failure : public std::exception {
public:
    Failure(ErrorNumber number, std::string text, std::string subject = {}, std::string reason = {});

    ErrorNumber number() const { return m_number; }
    // "Disk full (write KAVUSERS.DAT)".
    const std::string& text() const { return m_text; }
    // "KAVUSERS.DAT"; "." is the current directory; empty when there is none.
    const std::string& subject() const { return m_subject; }
    // "No space left on device"; never empty (the text when nothing better).
    const std::string& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    ErrorNumber m_number;
    std::string m_text;
    std::string m_subject;
    std::string m_reason;
};

ErrorNumber error_number_from_errno(int err);
std::string_view error_text(ErrorNumber number);

// The Failure for an errno value: `operation` and `name` add context to the
// text ("Disk full (write KAVUSERS.DAT)"), `name` is its subject and the
// system's message for `err` its reason.
Failure failure_from_errno(int err, std::string_view operation, std::string_view name);
[[noreturn]] void throw_errno(int err, std::string_view operation, std::string_view name);
// The same for a failure already mapped to the table, with the system's
// reason (the table's text when empty).
Failure failure_of(ErrorNumber number, std::string_view operation, std::string_view name, std::string reason);
[[noreturn]] void throw_failure(ErrorNumber number, std::string_view operation, std::string_view name);

}

#pragma once

#include "platform/buffers.hpp"
#include "platform/out_of_line.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// The program's own small table of failures. The numbers are what the operator
// sees in the last-resort diagnostic; they carry no meaning beyond that.
enum class ErrorNumber : std::uint8_t {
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

// Whose code a failure carries, and so where its reason is looked up.
enum class FailureSource : std::uint8_t {
    Program, // the program's own refusal; its reason is one of its texts
    Errno,
    Dos,
    Windows,
};

// The room for a failure's short text, the screen's; its subject and its
// reason take what the target gives them (buffers.hpp).
inline constexpr std::size_t failure_text_bytes = 95;

// One of a failure's texts, made when it is printed; a long one is cut.
class FailureText {
public:
    // Valid while this text lives: `line += failure.text().view();`.
    std::string_view view() const { return std::string_view(m_bytes, m_length); }

private:
    friend class Failure;
    friend void add_system_words(FailureText& text, FailureSource source, std::uint32_t code);
    KAVUSERS_OUT_OF_LINE void add(std::string_view piece, std::size_t limit, std::size_t keep_free = 0);

    char m_bytes[failure_reason_bytes];
    std::size_t m_length = 0;
};

// Every refusal or I/O error of a platform operation becomes one of these, and
// so does every refusal that the program decides itself. It is returned in a
// Result, never thrown (see result.hpp for who answers it). A small value
// that every level of a run carries up: the number, the source and its code,
// the operation and the file or word concerned; the texts the operator reads
// are made from these when they are printed.
//
// An operation and a program's reason must be string literals (or other
// texts that outlive the failure): only a view of them is kept. The subject
// is copied, cut to fit.
class Failure {
public:
    // The program's own failure that says all in `reason`, with no subject.
    Failure(ErrorNumber number, std::string_view reason)
        : Failure(number, FailureSource::Program, 0, {}, {}, reason)
    {
    }
    // `code` is the source's (errno, a DOS or Windows error code; 0 for the
    // program's own); `reason` is the program's, for its own failures only.
    KAVUSERS_OUT_OF_LINE Failure(ErrorNumber number, FailureSource source, std::uint32_t code,
        std::string_view operation, std::string_view subject, std::string_view reason = {});

    // The program's refusal whose reason goes on from its subject as one
    // sentence: "USERS.BBS was changed by another program ...".
    static Failure about(std::string_view subject, std::string_view rest);

    // Not an error of any operation: the run was asked to stop (a signal)
    // and stops at a point where it can. The driver answers it apart from
    // the line table.
    static Failure interruption();
    bool is_interruption() const { return m_kind == Kind::Interruption; }

    ErrorNumber number() const { return m_number; }
    FailureSource source() const { return m_source; }
    std::uint32_t code() const { return m_code; }
    std::string_view operation() const { return m_operation; }
    // "KAVUSERS.DAT"; "." is the current directory; empty when there is none
    // (or when it starts the reason).
    std::string_view subject() const
    {
        return m_kind == Kind::Sentence ? std::string_view() : std::string_view(m_subject, m_subject_length);
    }

    // "Disk full (write KAVUSERS.DAT)": the table's text with the operation
    // and subject, or the program's reason when it names no operation.
    FailureText text() const;
    // "No space left on device", in the system's words for the code, the
    // program's own otherwise; never empty (the text when nothing better).
    FailureText reason() const;

private:
    enum class Kind : std::uint8_t {
        Plain,
        // The subject begins the reason (about).
        Sentence,
        // The run was asked to stop (interruption).
        Interruption,
    };

    void add_own_words(FailureText& words, std::size_t limit) const;
    void add_text(FailureText& text) const;

    ErrorNumber m_number;
    FailureSource m_source;
    Kind m_kind = Kind::Plain;
    std::uint32_t m_code;
    std::string_view m_operation;
    std::string_view m_reason;
    std::uint8_t m_subject_length;
    char m_subject[failure_subject_bytes];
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
// The program's own failure of an operation, already mapped to the table,
// with its reason (the table's text when empty).
Failure failure_of(ErrorNumber number, std::string_view operation, std::string_view name, std::string_view reason);

// Adds to `text` the system's own words for a code from `source`, as any
// other program on it would say them, cut to fit; nothing when the system
// has none for it. Defined by the layer of each target, for the codes it
// gives.
void add_system_words(FailureText& text, FailureSource source, std::uint32_t code);

}

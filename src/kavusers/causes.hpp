#pragma once

#include "kavusers/text.hpp"
#include "platform/constant_text.hpp"
#include "platform/failure.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavusers {

// A warning, or a refusal a pass decided itself, kept for the end of the
// run: its subject (one of the program's fixed names, or a name as the disk
// spells it; empty for none) and its reason, both copied, cut to fit.
class Report {
public:
    // Room for the longest fixed name and variable, and for a reason as
    // long as a quoted word or name can make it while the line still has
    // room for what follows.
    static constexpr std::size_t max_subject_bytes = 15;
    static constexpr std::size_t max_reason_bytes = 207;

    Report() = default;
    Report(std::string_view subject, std::string_view reason);

    std::string_view subject() const { return std::string_view(m_subject, m_subject_length); }
    std::string_view reason() const { return std::string_view(m_reason, m_reason_length); }

private:
    std::uint8_t m_subject_length = 0;
    std::uint8_t m_reason_length = 0;
    char m_subject[max_subject_bytes];
    char m_reason[max_reason_bytes];
};

// The parts of a line on standard error, "kavusers: SUBJECT: REASON (NOTE)".
namespace cause_line {
inline constexpr char start[] = "kavusers: ";
inline constexpr char after_subject[] = ": ";
inline constexpr char before_note[] = " (";
inline constexpr char after_note[] = ")";
// The note of a refusal that comes before anything is done.
inline constexpr char nothing_done[] = "nothing was done";
}

// The run's lines on standard error: the reports first, then the cause of
// the run's end.
class CauseWriter {
public:
    explicit CauseWriter(platform::Files& files)
        : m_files(files)
    {
    }

    // The one standard-error line for the failure that ends the run.
    void set_cause(const platform::Failure& failure, std::string_view note);
    // The same for a refusal or stop the program decides itself: `subject`
    // is the file or word concerned (empty for none), `reason` says what is
    // wrong.
    void set_cause(std::string_view subject, std::string_view reason, std::string_view note);
    // A failure met while the cause was answered: it only kept the answer
    // from ending the run as it should, so it comes after the cause.
    void add_then(const platform::Failure& failure);

    // Writes the reports, then the cause.
    void write_causes(platform::ErrorOutput& errors, std::span<const Report> reports);

    // The line of a refusal whose words are all known when the program is
    // compiled, for an entry point to write before any run is made.
    template<std::size_t subject_bytes, std::size_t reason_bytes, std::size_t note_bytes>
    static constexpr auto fixed_cause(const char (&subject)[subject_bytes], const char (&reason)[reason_bytes],
        const char (&note)[note_bytes])
    {
        using namespace cause_line;
        return platform::join_literals(start, subject, after_subject, reason, before_note, note, after_note);
    }

private:
    std::string_view directory();
    void add_note(std::string_view note);

    platform::Files& m_files;
    std::array<char, 256> m_directory_buffer;
    std::string_view m_directory;
    MessageText m_cause;
};

}

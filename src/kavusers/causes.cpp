/*
 * Builds the lines a run leaves on standard error. A set_cause call starts the cause text afresh,
 * add_then lengthens it, and write_causes prints the reports and then that text. Failures and the
 * program's own words take separate add_cause overloads, so a subject of "." becomes the
 * directory's name only for a failure.
 */
#include "kavusers/causes.hpp"

#include <algorithm>

namespace kavusers {
namespace {

// A failure as the operator reads it: the file concerned and why.
void add_cause(MessageText& line, const platform::Failure& failure, std::string_view directory)
{
    auto subject = failure.subject();
    if (subject.empty()) {
        line += failure.reason().view();
    } else if (failure.number() == platform::ErrorNumber::FileNotFound && subject != ".") {
        line += subject;
        line += " not found in ";
        line.append_escaped(directory);
    } else {
        if (subject == ".")
            line.append_escaped(directory);
        else
            line += subject;
        line += cause_line::after_subject;
        line += failure.reason().view();
    }
}

// What the program states itself: never a missing file, never the directory.
void add_cause(MessageText& line, const Report& report)
{
    if (!report.subject().empty()) {
        line += report.subject();
        line += cause_line::after_subject;
    }
    line += report.reason();
}

}

Report::Report(std::string_view subject, std::string_view reason)
    : m_subject_length(static_cast<std::uint8_t>(std::min(subject.size(), max_subject_bytes)))
    , m_reason_length(static_cast<std::uint8_t>(std::min(reason.size(), max_reason_bytes)))
{
    // Both limits fit in a byte, so the lengths survive their casts: a 20-byte subject keeps its
    // first 15.
    std::copy_n(subject.data(), m_subject_length, m_subject);
    std::copy_n(reason.data(), m_reason_length, m_reason);
}

std::string_view CauseWriter::directory()
{
    // Empty means not looked up yet; an answer that is itself empty would be asked for again.
    if (m_directory.empty())
        m_directory = m_files.directory_name(m_directory_buffer);
    return m_directory;
}

void CauseWriter::add_note(std::string_view note)
{
    if (!note.empty()) {
        m_cause += cause_line::before_note;
        m_cause += note;
        m_cause += cause_line::after_note;
    }
}

void CauseWriter::set_cause(const platform::Failure& failure, std::string_view note)
{
    m_cause.clear();
    m_cause += cause_line::start;
    add_cause(m_cause, failure, directory());
    add_note(note);
}

void CauseWriter::set_cause(std::string_view subject, std::string_view reason, std::string_view note)
{
    m_cause.clear();
    m_cause += cause_line::start;
    // The temporary Report cuts both texts to the limits of a kept report.
    add_cause(m_cause, Report(subject, reason));
    add_note(note);
}

void CauseWriter::add_then(const platform::Failure& failure)
{
    // Follows any note already added, as in "kavusers: A: x (note); then B: y".
    m_cause += "; then ";
    add_cause(m_cause, failure, directory());
}

void CauseWriter::write_causes(platform::ErrorOutput& errors, std::span<const Report> reports)
{
    for (auto const& report : reports) {
        MessageText line(cause_line::start);
        add_cause(line, report);
        errors.write_line(line.view());
    }
    // Empty only if no cause was set, since set_cause always puts the prefix in.
    if (!m_cause.empty())
        errors.write_line(m_cause.view());
}

}

#include "kavusers/driver.hpp"

#include "kavusers/export.hpp"
#include "kavusers/names.hpp"
#include "kavusers/rebuild.hpp"
#include "kavusers/update.hpp"

#include <array>

namespace kavusers {
namespace {

enum class Response {
    ShowNumbers,        // the error number and the line number
    Refusal,            // continue at the refusal
    NotFound,           // the user file message
    ListUnreadable,     // the change list could not be read; nothing changed
    UpdateAborted,      // the change pass failed; no rebuild
    ContinueAtReopen,   // go on with the rebuild, showing nothing
    RebuildAborted,     // the rebuild failed
};

struct LineEntry {
    ProgramLine line;
    int number;
    Response response;
    // What a failure in this line means for the run, after the cause on the
    // standard-error line; empty for nothing to add.
    std::string_view note;
};

constexpr std::string_view marker_note = "start the program from the BBS's start-up script";
constexpr std::string_view no_change_note = "no changes made";
constexpr std::string_view rebuild_note = "the rebuild was aborted; USERS.BBS is as it was";
// The only failure left once the new user file is in place is the flush of
// the directory that makes its rename durable.
constexpr std::string_view replaced_note = "USERS.BBS was replaced, but the directory may not be on the disk yet";

constexpr std::array line_table {
    LineEntry { ProgramLine::StartUp, 0, Response::ShowNumbers, "" },
    LineEntry { ProgramLine::MarkerCheck, 10, Response::Refusal, marker_note },
    LineEntry { ProgramLine::UserFile, 20, Response::NotFound, "" },
    LineEntry { ProgramLine::Export, 20, Response::NotFound, "the export is not complete" },
    LineEntry { ProgramLine::ChangeListOpen, 30, Response::Refusal, no_change_note },
    LineEntry { ProgramLine::ChangeListRead, 40, Response::ListUnreadable, no_change_note },
    LineEntry { ProgramLine::ChangePass, 40, Response::UpdateAborted, "the update was aborted; USERS.BBS is as it was" },
    LineEntry { ProgramLine::DeleteNewUserFile, 50, Response::ContinueAtReopen, "" },
    LineEntry { ProgramLine::ReopenUserFile, 60, Response::RebuildAborted, rebuild_note },
    LineEntry { ProgramLine::Rebuild, 70, Response::RebuildAborted, rebuild_note },
};

constexpr std::string_view command_word_note = "READ or UPDATE; see man kavusers";

const LineEntry& entry_for(ProgramLine line)
{
    for (auto const& entry : line_table) {
        if (entry.line == line)
            return entry;
    }
    return line_table[0];
}

void show_message(Console& console, std::string_view message)
{
    console.empty_line();
    console.write_item(message);
    console.end_line();
}

// A failure as the operator reads it: the file concerned and why.
std::string cause_text(const platform::Failure& failure, std::string_view directory)
{
    auto const& subject = failure.subject();
    if (subject.empty())
        return failure.reason();
    if (failure.number() == platform::ErrorNumber::FileNotFound && subject != ".")
        return subject + " not found in " + std::string(directory);
    return (subject == "." ? std::string(directory) : subject) + ": " + failure.reason();
}

// Bytes after the program's name, as the word rule reads them: up to a CR or
// NUL, leading blanks skipped, the case as typed.
std::string_view typed_word(std::string_view command_tail)
{
    command_tail = command_tail.substr(0, command_tail.find_first_of(std::string_view("\r\0", 2)));
    auto start = command_tail.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : command_tail.substr(start);
}

}

int line_number(ProgramLine line)
{
    return entry_for(line).number;
}

std::string command_word(std::string_view command_tail)
{
    auto end = command_tail.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string_view::npos)
        command_tail = command_tail.substr(0, end);
    auto start = command_tail.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    std::string word(command_tail.substr(start));
    for (auto& c : word) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
}

namespace {

// The error trap and the phases it resumes at; the passes only see the Run.
class Driver {
public:
    explicit Driver(Run& run)
        : m_run(run)
        , m_console(run.console())
    {
    }

    ExitStatus execute(std::string_view command_tail);

    // Writes the standard-error lines: the reports of the passes, then the
    // cause of the end of the run.
    void write_causes();

private:
    enum class Phase { Start, Refusal, ReopenUserFile, NormalEnd, Finished };
    enum class Mode { None, Export, Update };

    void run_phases(std::string_view command_tail);
    Phase start(std::string_view command_tail);
    bool lock_directory();
    Phase refusal();
    Phase normal_end();
    Phase answer(const platform::Failure& failure);
    Phase interrupted();
    void fail_uncaught(const platform::Failure& failure);
    void remove_own_files();
    void report_cut_short_record();

    // The one standard-error line for the failure that ends the run.
    void set_cause(const platform::Failure& failure, std::string_view note);

    Run& m_run;
    Console& m_console;
    bool m_handling = false;
    bool m_interrupted = false;
    Mode m_mode = Mode::None;
    std::string m_directory;
    std::string m_cause;
};

ExitStatus Driver::execute(std::string_view command_tail)
{
    run_phases(command_tail);
    // A request that came after the last point at which the run could stop
    // (after the replace, at the end of an export) let it finish.
    if (m_run.interrupts().requested() && !m_interrupted)
        m_run.report(own_report({}, m_run.interrupts().name() + " came too late to stop the run, which was finished"));
    // However the run ended, every file is closed now and the temporary files
    // it made but did not settle go, so that an aborted run leaves a full
    // disk no fuller than before.
    remove_own_files();
    return m_run.status();
}

void Driver::run_phases(std::string_view command_tail)
{
    auto phase = Phase::Start;
    while (phase != Phase::Finished) {
        try {
            switch (phase) {
            case Phase::Start:
                phase = start(command_tail);
                break;
            case Phase::Refusal:
                phase = refusal();
                break;
            case Phase::ReopenUserFile:
                rebuild_user_file(m_run);
                phase = Phase::NormalEnd;
                break;
            case Phase::NormalEnd:
                phase = normal_end();
                break;
            case Phase::Finished:
                break;
            }
        } catch (const platform::Failure& failure) {
            if (m_handling) {
                fail_uncaught(failure);
                return;
            }
            phase = answer(failure);
        } catch (const Interrupted&) {
            // Only the passes stop for a request, and never while handling.
            phase = interrupted();
        }
    }
}

Driver::Phase Driver::start(std::string_view command_tail)
{
    auto& run = m_run;
    run.at(ProgramLine::StartUp);
    show_title_block(m_console);

    run.at(ProgramLine::MarkerCheck);
    if (!lock_directory()) {
        show_message(m_console, another_run_message);
        run.set_status(ExitStatus::Refused);
        return Phase::NormalEnd;
    }

    run.at(ProgramLine::UserFile);
    run.user_file = open_user_file(run.files(), user_file_name);
    run.files().name_new_files_like(user_file_name);
    auto word = command_word(command_tail);
    if (word == "READ") {
        report_cut_short_record();
        run.at(ProgramLine::Export);
        m_mode = Mode::Export;
        export_users(run);
        return Phase::NormalEnd;
    }
    if (word == "UPDATE") {
        report_cut_short_record();
        m_mode = Mode::Update;
        if (update_users(run) == UpdateOutcome::Rebuild) {
            run.at(ProgramLine::DeleteNewUserFile);
            delete_new_user_file(run);
            return Phase::ReopenUserFile;
        }
        return Phase::NormalEnd;
    }
    auto typed = typed_word(command_tail);
    auto reason = typed.empty() ? std::string("no command word given") : quoted(typed) + " is not a command word";
    set_cause(own_report({}, reason), command_word_note);
    return Phase::Refusal;
}

void Driver::report_cut_short_record()
{
    std::uint64_t size = 0;
    try {
        size = m_run.user_file->file().status().size_bytes;
    } catch (const platform::Failure&) {
        // Only a warning depends on it: the job goes on without.
        return;
    }
    if (auto rest = size % record_size; rest != 0) {
        auto reason = std::to_string(size) + " bytes is not a whole number of " + std::to_string(record_size)
            + "-byte records; the last record has only " + std::to_string(rest) + " bytes";
        m_run.report(own_report(m_run.user_file->file().name(), reason));
    }
}

void Driver::set_cause(const platform::Failure& failure, std::string_view note)
{
    if (m_directory.empty())
        m_directory = m_run.files().directory_name();
    m_cause = "kavusers: " + cause_text(failure, m_directory);
    if (!note.empty())
        m_cause += " (" + std::string(note) + ")";
}

void Driver::write_causes()
{
    if (m_directory.empty())
        m_directory = m_run.files().directory_name();
    for (auto const& report : m_run.take_reports())
        m_run.platform().errors.write_line("kavusers: " + cause_text(report, m_directory));
    if (!m_cause.empty())
        m_run.platform().errors.write_line(m_cause);
}

// The marker is opened (a failure is the marker check's) and locked for the
// whole run, before anything else is opened. False when another run holds it.
bool Driver::lock_directory()
{
    auto locked = m_run.files().open_locked(marker_file_name);
    switch (locked.state) {
    case platform::LockState::Held:
        m_run.marker_lock = std::move(locked.file);
        return true;
    case platform::LockState::HeldElsewhere: {
        set_cause(own_report(locked.file->name(), "another kavusers run holds its lock"), "nothing was done");
        return false;
    }
    case platform::LockState::Unsupported: {
        auto reason = "cannot be locked (" + locked.reason + "); a second run at the same time is not kept out";
        m_run.report(own_report(locked.file->name(), reason));
        m_run.marker_lock = std::move(locked.file);
        return true;
    }
    }
    return true;
}

Driver::Phase Driver::refusal()
{
    show_message(m_console, refusal_message);
    m_run.set_status(ExitStatus::Refused);
    return Phase::NormalEnd;
}

Driver::Phase Driver::normal_end()
{
    for (auto const& notice : m_run.take_closing_notices())
        show_message(m_console, notice);
    m_run.close_all();
    return Phase::Finished;
}

Driver::Phase Driver::answer(const platform::Failure& failure)
{
    auto const& entry = entry_for(m_run.line());
    // Line 50's usual failure (no USERS.TMP to remove) is no news; if one
    // stays, creating the new file fails and tells.
    if (entry.response != Response::ContinueAtReopen)
        set_cause(failure, m_run.user_file_replaced ? replaced_note : entry.note);
    switch (entry.response) {
    case Response::Refusal:
        return Phase::Refusal;
    case Response::ContinueAtReopen:
        return Phase::ReopenUserFile;
    case Response::ShowNumbers:
        m_handling = true;
        show_error_numbers(m_console, static_cast<int>(failure.number()), entry.number);
        m_run.set_status(ExitStatus::Failed);
        return Phase::NormalEnd;
    case Response::NotFound:
        m_handling = true;
        show_message(m_console, not_found_message);
        m_run.set_status(ExitStatus::Failed);
        return Phase::NormalEnd;
    case Response::ListUnreadable:
        m_handling = true;
        show_message(m_console, list_unreadable_message);
        m_run.set_status(ExitStatus::Refused);
        return Phase::NormalEnd;
    case Response::UpdateAborted:
        m_handling = true;
        show_message(m_console, update_aborted_message);
        m_console.empty_line();
        m_run.set_status(ExitStatus::Failed);
        return Phase::NormalEnd;
    case Response::RebuildAborted:
        m_handling = true;
        show_message(m_console, rebuild_aborted_message);
        m_console.empty_line();
        m_run.set_status(ExitStatus::Failed);
        return Phase::NormalEnd;
    }
    return Phase::NormalEnd;
}

Driver::Phase Driver::interrupted()
{
    m_handling = true;
    m_interrupted = true;
    // Nothing the run had still to say holds once it stopped part way.
    m_run.take_closing_notices();
    show_message(m_console, m_mode == Mode::Export ? interrupted_export_message : interrupted_update_message);
    set_cause(own_report({}, "interrupted by " + m_run.interrupts().name()),
        m_mode == Mode::Export ? "KAVUSERS.DAT is not complete" : "USERS.BBS is as it was");
    m_run.set_status(ExitStatus::Failed);
    return Phase::NormalEnd;
}

void Driver::remove_own_files()
{
    for (auto const& name : m_run.take_own_files()) {
        try {
            m_run.files().remove(name);
        } catch (const platform::Failure&) {
            // Best effort: the next run removes a leftover before it begins.
        }
    }
}

void Driver::fail_uncaught(const platform::Failure& failure)
{
    // The failure that was being answered is the cause; this one only kept
    // the answer from ending the run as it should.
    m_cause += "; then " + cause_text(failure, m_directory);
    if (m_console.state().cursor_column != 1)
        m_console.end_line();
    m_console.write_item(failure.text() + " in line " + std::to_string(entry_for(m_run.line()).number));
    m_console.end_line();
    if (m_run.keyboard().is_console()) {
        m_console.write_item(key_prompt);
        m_console.end_line();
        m_console.show_exactly();
        m_run.keyboard().wait_for_key();
    }
    m_run.discard_all();
    m_run.set_status(ExitStatus::Failed);
}

}

ExitStatus run_kavusers(platform::Platform& platform, std::string_view command_tail)
{
    Run run(platform);
    Driver driver(run);
    auto status = driver.execute(command_tail);
    run.console().finish();
    driver.write_causes();
    platform.speaker.finish();
    return status;
}

}

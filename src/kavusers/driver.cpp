#include "kavusers/driver.hpp"

#include "kavusers/export.hpp"
#include "kavusers/names.hpp"
#include "kavusers/rebuild.hpp"
#include "kavusers/update.hpp"

#include <array>
#include <cstdio>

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
};

constexpr std::array line_table {
    LineEntry { ProgramLine::StartUp, 0, Response::ShowNumbers },
    LineEntry { ProgramLine::MarkerCheck, 10, Response::Refusal },
    LineEntry { ProgramLine::UserFile, 20, Response::NotFound },
    LineEntry { ProgramLine::Export, 20, Response::NotFound },
    LineEntry { ProgramLine::ChangeListOpen, 30, Response::Refusal },
    LineEntry { ProgramLine::ChangeListRead, 40, Response::ListUnreadable },
    LineEntry { ProgramLine::ChangePass, 40, Response::UpdateAborted },
    LineEntry { ProgramLine::DeleteNewUserFile, 50, Response::ContinueAtReopen },
    LineEntry { ProgramLine::ReopenUserFile, 60, Response::RebuildAborted },
    LineEntry { ProgramLine::Rebuild, 70, Response::RebuildAborted },
};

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

    Run& m_run;
    Console& m_console;
    bool m_handling = false;
    bool m_interrupted = false;
    Mode m_mode = Mode::None;
};

ExitStatus Driver::execute(std::string_view command_tail)
{
    run_phases(command_tail);
    // A request that came after the last point at which the run could stop
    // (after the replace, at the end of an export) let it finish.
    if (m_run.interrupts().requested() && !m_interrupted)
        m_run.add_diagnostic(m_run.interrupts().name(), "came too late to stop the run, which was finished");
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
        run.at(ProgramLine::Export);
        m_mode = Mode::Export;
        export_users(run);
        return Phase::NormalEnd;
    }
    if (word == "UPDATE") {
        m_mode = Mode::Update;
        if (update_users(run) == UpdateOutcome::Rebuild) {
            run.at(ProgramLine::DeleteNewUserFile);
            delete_new_user_file(run);
            return Phase::ReopenUserFile;
        }
        return Phase::NormalEnd;
    }
    return Phase::Refusal;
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
    case platform::LockState::HeldElsewhere:
        m_run.add_diagnostic(locked.file->name(), "another kavusers run holds its lock");
        return false;
    case platform::LockState::Unsupported:
        m_run.add_diagnostic(locked.file->name(),
            "cannot be locked (" + locked.reason + "); a second run at the same time is not kept out");
        m_run.marker_lock = std::move(locked.file);
        return true;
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
    m_run.add_diagnostic(m_run.interrupts().name(), "interrupted");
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
    auto status = Driver(run).execute(command_tail);
    run.console().finish();
    platform.speaker.finish();
    // After the final screen, so that a log of standard output and standard
    // error together shows them below it.
    for (auto const& line : run.diagnostics()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    return status;
}

}

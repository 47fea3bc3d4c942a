#include "kavusers/driver.hpp"

#include "kavusers/causes.hpp"
#include "kavusers/export.hpp"
#include "kavusers/help.hpp"
#include "kavusers/names.hpp"
#include "kavusers/rebuild.hpp"
#include "kavusers/text.hpp"
#include "kavusers/update.hpp"
#include "platform/out_of_line.hpp"
#include "platform/file_names.hpp"
#include "target_traits.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace kavusers {
namespace {

// Where the trap goes on after its answer. A resume turns it back to
// waiting, so a later failure is caught again; an answer that ends the run
// ends it while still handling, so a failure at the normal end is not.
enum class Then : std::uint8_t {
    End,            // the normal end, still handling
    ResumeAtEnd,    // the refusal: the normal end, waiting again
    ResumeAtReopen, // the rebuild's reopening of the user file, showing nothing
};

// How the trap answers a failure in one program line: the message it shows
// after an empty line (none: the error number and the line number), whether
// an empty line follows, the exit status and where the run goes on.
struct LineEntry {
    std::string_view message;
    // What a failure in this line means for the run, after the cause on the
    // standard-error line; empty for nothing to add.
    std::string_view note;
    ExitStatus status;
    std::uint8_t number;
    Then then;
    bool empty_after;
};

constexpr std::string_view no_change_note = "no changes made";
constexpr std::string_view nothing_done_note = cause_line::nothing_done;
constexpr std::string_view rebuild_note = "the rebuild was aborted; USERS.BBS is as it was";
// The only failure left once the new user file is in place is the flush of
// the directory that makes its rename durable.
constexpr std::string_view replaced_note = "USERS.BBS was replaced, but the directory may not be on the disk yet";

constexpr ExitStatus refused = ExitStatus::Refused;
constexpr ExitStatus failed = ExitStatus::Failed;

// One row for each ProgramLine, in its order.
constexpr std::array line_table {
    // StartUp
    LineEntry { {}, "", failed, 0, Then::End, false },
    // MarkerCheck
    LineEntry { refusal_message, nothing_done_note, refused, 10, Then::ResumeAtEnd, false },
    // UserFile
    LineEntry { not_found_message, "", failed, 20, Then::End, false },
    // Export
    LineEntry { not_found_message, "the export is not complete", failed, 20, Then::End, false },
    // ChangeListOpen
    LineEntry { refusal_message, no_change_note, refused, 30, Then::ResumeAtEnd, false },
    // ChangeListRead
    LineEntry { list_unreadable_message, no_change_note, refused, 40, Then::End, false },
    // ChangePass
    LineEntry { update_aborted_message, "the update was aborted; USERS.BBS is as it was", failed, 40, Then::End, true },
    // DeleteNewUserFile
    LineEntry { {}, "", ExitStatus::Done, 50, Then::ResumeAtReopen, false },
    // ReopenUserFile
    LineEntry { rebuild_aborted_message, rebuild_note, failed, 60, Then::End, true },
    // Rebuild
    LineEntry { rebuild_aborted_message, rebuild_note, failed, 70, Then::End, true },
    // ReplacedUserFile
    LineEntry { rebuild_aborted_message, replaced_note, failed, 70, Then::End, true },
};
static_assert(line_table.size() == static_cast<std::size_t>(ProgramLine::ReplacedUserFile) + 1);

const LineEntry& entry_for(ProgramLine line)
{
    return line_table[static_cast<std::size_t>(line)];
}

// A note for one kind of failure in one line, in place of the line's own:
// the cure when the kind tells it.
struct KindNote {
    ProgramLine line;
    platform::ErrorNumber number;
    std::string_view note;
};

constexpr KindNote kind_notes[] = {
    // No marker: the program was not started as the sysop's set-up intends.
    { ProgramLine::MarkerCheck, platform::ErrorNumber::FileNotFound,
        "start the program from the BBS's start-up script" },
};

std::string_view note_for(ProgramLine line, const platform::Failure& failure)
{
    for (auto const& kind : kind_notes) {
        if (kind.line == line && kind.number == failure.number())
            return kind.note;
    }
    return entry_for(line).note;
}

void show_message(Console& console, std::string_view message)
{
    console.empty_line();
    console.write_item(message);
    console.end_line();
}

// Bytes after the program's name, as the word rule reads them: up to a CR or
// NUL, leading blanks skipped, the case as typed.
std::string_view typed_word(std::string_view command_tail)
{
    auto end = command_tail.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string_view::npos)
        command_tail.remove_suffix(command_tail.size() - end);
    auto start = command_tail.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    command_tail.remove_prefix(start);
    return command_tail;
}

}

int line_number(ProgramLine line)
{
    return entry_for(line).number;
}

std::string_view command_word(std::string_view command_tail, CommandWordBuffer& buffer)
{
    auto typed = typed_word(command_tail);
    std::string_view word(typed.data(), std::min(typed.size(), buffer.size()));
    for (std::size_t i = 0; i < word.size(); ++i)
        buffer[i] = platform::ascii_upper_case(word[i]);
    return std::string_view(buffer.data(), word.size());
}

namespace {

// The error trap and the phases it resumes at. The passes see the Run and
// the open files, which the driver owns and closes at the normal end.
class Driver {
public:
    // A refusal given (why the run cannot work as the directory's owner)
    // ends the run after the title block, before any file is touched.
    Driver(Run& run, std::string_view command_tail, std::string_view refusal = {})
        : m_run(run)
        , m_console(run.console())
        , m_causes(run.files())
        , m_command_tail(command_tail)
        , m_refusal(refusal)
    {
    }

    ExitStatus execute();

    // Writes the standard-error lines: the reports of the passes, then the
    // cause of the end of the run.
    void write_causes() { m_causes.write_causes(m_run.platform().errors, m_run.take_reports()); }

private:
    // Refusal: of a wrong command word (the trap's refusals are rows of the
    // line table).
    enum class Phase { Start, LockDirectory, Command, Refusal, Rebuild, NormalEnd, Finished };
    enum class Mode { None, Export, Update };

    void run_phases();
    platform::Result<Phase> run_phase(Phase phase);
    Phase start();
    platform::Result<Phase> lock_directory();
    platform::Result<Phase> run_command();
    platform::Result<Phase> export_users(RecordFile& user_file);
    platform::Result<Phase> update_users(RecordFile& user_file);
    Phase refuse_command_word();
    bool refuse_held_user_file(RecordFile& user_file);
    platform::Result<Phase> normal_end();
    Phase answer(const platform::Failure& failure);
    Phase interrupted();
    void fail_uncaught(const platform::Failure& failure);
    void remove_temporaries();
    void report_cut_short_record(RecordFile& user_file);

    Run& m_run;
    Console& m_console;
    CauseWriter m_causes;
    std::string_view m_command_tail;
    std::string_view m_refusal;
    // The marker, open and locked from the start to the end of the run so
    // that no second run works in the directory meanwhile: let go after
    // every other file.
    std::unique_ptr<platform::File> m_marker_lock;
    OpenFiles m_open_files;
    // What the change pass leaves for the rebuild, which the trap may resume.
    ChangedCopy m_changed;
    bool m_handling = false;
    bool m_interrupted = false;
    Mode m_mode = Mode::None;
};

ExitStatus Driver::execute()
{
    run_phases();
    // A request that came after the last point at which the run could stop
    // (after the replace, at the end of an export) let it finish.
    if (m_run.interrupts().requested() && !m_interrupted) {
        MessageText reason(m_run.interrupts().name());
        reason += " came too late to stop the run, which was finished";
        m_run.report(ReportKind::LateSignal, {}, reason.view());
    }
    // However the run ended, every file is closed now and the temporary files
    // it made but did not rename into place go, so that an aborted run leaves
    // a full disk no fuller than before.
    m_run.files().stop_lookups_on(nullptr);
    remove_temporaries();
    return m_run.status();
}

// The one trap: every failure of a phase comes back here as a value, and the
// program line current at that moment chooses the answer from the table.
void Driver::run_phases()
{
    auto phase = Phase::Start;
    while (phase != Phase::Finished) {
        // A lookup in a large directory stops for a request as the passes
        // do; an answer, once begun, goes through.
        m_run.files().stop_lookups_on(m_handling ? nullptr : &m_run.interrupts());
        auto next = run_phase(phase);
        if (!next.failed()) {
            phase = next.value();
            continue;
        }
        auto const& failure = next.failure();
        // Only the passes stop for a request, and never while handling.
        if (failure.is_interruption()) {
            phase = interrupted();
            continue;
        }
        if (m_handling) {
            fail_uncaught(failure);
            return;
        }
        phase = answer(failure);
    }
}

platform::Result<Driver::Phase> Driver::run_phase(Phase phase)
{
    switch (phase) {
    case Phase::Start:
        return start();
    case Phase::LockDirectory:
        return lock_directory();
    case Phase::Command:
        return run_command();
    case Phase::Refusal:
        show_message(m_console, refusal_message);
        m_run.set_status(ExitStatus::Refused);
        return Phase::NormalEnd;
    case Phase::Rebuild:
        TRY(rebuild_user_file(m_run, m_open_files, m_changed));
        return Phase::NormalEnd;
    case Phase::NormalEnd:
        return normal_end();
    case Phase::Finished:
        break;
    }
    return Phase::Finished;
}

// The title block, and the end of the run when it cannot work as the
// directory's owner.
Driver::Phase Driver::start()
{
    m_run.at(ProgramLine::StartUp);
    show_title_block(m_console);
    if constexpr (platform::has_accounts) {
        if (!m_refusal.empty()) {
            m_causes.set_cause(
                platform::Failure(platform::ErrorNumber::PermissionDenied, platform::FailureSource::Program, 0, {},
                    ".", m_refusal),
                nothing_done_note);
            show_message(m_console, owner_refused_message);
            m_run.set_status(ExitStatus::Failed);
            return Phase::NormalEnd;
        }
    }
    return Phase::LockDirectory;
}

// Opens the user file for the command word and runs its pass.
platform::Result<Driver::Phase> Driver::run_command()
{
    m_run.at(ProgramLine::UserFile);
    CommandWordBuffer buffer;
    auto word = command_word(m_command_tail, buffer);
    // The update replaces the user file: where the system can, no node may
    // open it for writing while the run works from it.
    bool to_replace = platform::tells_open_files && word == "UPDATE";
    auto& user_file = m_open_files.keep(TRY(open_user_file(
        m_run.files(), user_file_name, to_replace ? platform::OpenMode::ReadToReplace : platform::OpenMode::ReadOnly)));
    TRY(m_run.files().name_new_files_like(user_file_name));
    if (word == "READ")
        return export_users(user_file);
    if (word == "UPDATE")
        return update_users(user_file);
    return refuse_command_word();
}

platform::Result<Driver::Phase> Driver::export_users(RecordFile& user_file)
{
    report_cut_short_record(user_file);
    m_run.at(ProgramLine::Export);
    m_mode = Mode::Export;
    TRY(kavusers::export_users(m_run, m_open_files, user_file));
    return Phase::NormalEnd;
}

platform::Result<Driver::Phase> Driver::update_users(RecordFile& user_file)
{
    if (refuse_held_user_file(user_file))
        return Phase::NormalEnd;
    report_cut_short_record(user_file);
    m_mode = Mode::Update;
    m_changed = TRY(kavusers::update_users(m_run, m_open_files, user_file));
    if (!m_changed.copy)
        return Phase::NormalEnd;
    m_run.at(ProgramLine::DeleteNewUserFile);
    TRY(delete_new_user_file(m_run));
    return Phase::Rebuild;
}

Driver::Phase Driver::refuse_command_word()
{
    auto typed = typed_word(m_command_tail);
    MessageText reason;
    if (typed.empty()) {
        reason += "no command word given";
    } else {
        reason.append_quoted(typed);
        reason += " is not a command word";
    }
    m_causes.set_cause({}, reason.view(), command_word_note);
    return Phase::Refusal;
}

void Driver::report_cut_short_record(RecordFile& user_file)
{
    auto status = user_file.file().status();
    // Only a warning depends on it: the job goes on without.
    if (status.failed())
        return;
    auto size = status.value().size_bytes;
    if (auto rest = size % record_size; rest != 0) {
        MessageText reason;
        reason += size;
        reason += " bytes is not a whole number of ";
        reason += std::uint64_t { record_size };
        reason += "-byte records; the last record has only ";
        reason += std::uint64_t { rest };
        reason += " bytes";
        m_run.report(ReportKind::CutShortRecord, user_file.file().name(), reason.view());
    }
}

// The marker is opened (a failure is the marker check's) and locked for the
// whole run, before anything else is opened. A run that another one keeps
// out is refused.
platform::Result<Driver::Phase> Driver::lock_directory()
{
    m_run.at(ProgramLine::MarkerCheck);
    auto locked = TRY(m_run.files().open_locked(marker_file_name));
    switch (locked.state) {
    case platform::LockState::Held:
        m_marker_lock = std::move(locked.file);
        break;
    case platform::LockState::HeldElsewhere: {
        // Any account that may read the directory can lock it: the holder,
        // where the system tells, may be no run at all.
        MessageText reason(locked.reason().empty() ? "another kavusers run holds its lock" : "its lock is held by ");
        reason += locked.reason();
        m_causes.set_cause(locked.file->name(), reason.view(), nothing_done_note);
        show_message(m_console, another_run_message);
        m_run.set_status(ExitStatus::Refused);
        return Phase::NormalEnd;
    }
    case platform::LockState::Unsupported: {
        MessageText reason("cannot be locked (");
        reason += locked.reason();
        reason += "); a second run at the same time is not kept out";
        m_run.report(ReportKind::MarkerLock, locked.file->name(), reason.view());
        m_marker_lock = std::move(locked.file);
        break;
    }
    }
    return Phase::Command;
}

// A BBS node that holds the user file open would go on writing into the old
// file once it is replaced, and serve the old levels: nothing is done then.
bool Driver::refuse_held_user_file(RecordFile& user_file)
{
    if constexpr (platform::tells_open_files) {
        if (user_file.file().others_hold_open() == platform::OthersOpen::Yes) {
            show_message(m_console, held_open_message);
            m_causes.set_cause({},
                "USERS.BBS is open in another program (a BBS node?); run UPDATE when the board is quiet",
                nothing_done_note);
            m_run.set_status(ExitStatus::Refused);
            return true;
        }
    }
    return false;
}

platform::Result<Driver::Phase> Driver::normal_end()
{
    for (auto const& notice : m_run.take_closing_notices())
        show_message(m_console, notice);
    TRY(m_open_files.close_all());
    return Phase::Finished;
}

Driver::Phase Driver::answer(const platform::Failure& failure)
{
    auto line = m_run.line();
    auto const& entry = entry_for(line);
    // Line 50's usual failure (no USERS.TMP to remove) is no news; if one
    // stays, creating the new file fails and tells.
    if (entry.then == Then::ResumeAtReopen)
        return Phase::Rebuild;
    m_causes.set_cause(failure, note_for(line, failure));
    m_handling = entry.then == Then::End;
    if (entry.message.empty())
        show_error_numbers(m_console, static_cast<int>(failure.number()), entry.number);
    else
        show_message(m_console, entry.message);
    if (entry.empty_after)
        m_console.empty_line();
    m_run.set_status(entry.status);
    return Phase::NormalEnd;
}

Driver::Phase Driver::interrupted()
{
    m_handling = true;
    m_interrupted = true;
    // Nothing the run had still to say holds once it stopped part way.
    (void)m_run.take_closing_notices();
    show_message(m_console, m_mode == Mode::Export ? interrupted_export_message : interrupted_update_message);
    MessageText reason("interrupted by ");
    reason += m_run.interrupts().name();
    m_causes.set_cause({}, reason.view(),
        m_mode == Mode::Export ? "KAVUSERS.DAT is not complete" : "USERS.BBS is as it was");
    m_run.set_status(ExitStatus::Failed);
    return Phase::NormalEnd;
}

void Driver::remove_temporaries()
{
    // Best effort: the next run removes a leftover before it begins.
    for (auto const& name : m_run.take_temporaries())
        (void)m_run.files().remove(name);
}

void Driver::fail_uncaught(const platform::Failure& failure)
{
    // The failure that was being answered is the cause; this one only kept
    // the answer from ending the run as it should.
    m_causes.add_then(failure);
    if (m_console.cursor_column() != 1)
        m_console.end_line();
    // "<text> in line <n>", built in place: this answers a failure, so it
    // must not need anything that could fail.
    MessageText line(failure.text().view());
    line += " in line ";
    line += static_cast<std::uint64_t>(entry_for(m_run.line()).number);
    m_console.write_item(line.view());
    m_console.end_line();
    if (m_run.keyboard().is_console()) {
        m_console.write_item(key_prompt);
        m_console.end_line();
        m_console.show_exactly();
        m_run.keyboard().wait_for_key();
    }
    m_open_files.discard_all();
    m_run.set_status(ExitStatus::Failed);
}

}

// The run's large frame stands on no caller's, and what an entry point
// calls before it does not stand on the run's.
KAVUSERS_OWN_FRAME ExitStatus run_kavusers(
    platform::Platform& platform, std::string_view command_tail, Upkeep upkeep, std::string_view refusal)
{
    Run run(platform, upkeep);
    if (auto choice = platform.speaker.unknown_choice(); !choice.empty()) {
        MessageText reason;
        reason.append_quoted(choice);
        static constexpr auto note = platform::around_sound_words(" names no tone device ", "; the run was silent");
        reason += note.view();
        run.report(ReportKind::ToneChoice, platform::sound_variable, reason.view());
    }
    Driver driver(run, command_tail, refusal);
    auto status = driver.execute();
    run.console().finish();
    // The last tone ends before the lines on standard error, which then can
    // tell of a device that failed on it.
    platform.speaker.finish();
    if constexpr (platform::speaker_may_fail) {
        if (auto failure = platform.speaker.failure(); !failure.empty()) {
            MessageText reason("the tone device failed (");
            reason += failure;
            reason += "); the tones were turned off";
            run.report(ReportKind::ToneChoice, platform::sound_variable, reason.view());
        }
    }
    driver.write_causes();
    return status;
}

}

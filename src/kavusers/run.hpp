#pragma once

#include "kavusers/causes.hpp"
#include "kavusers/record.hpp"
#include "kavusers/screen.hpp"
#include "platform/platform.hpp"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace kavusers {

enum class ExitStatus : int {
    Done = 0,
    Refused = 1, // no marker, a wrong command word, a missing or refused change list
    Failed = 2,  // a user file that cannot be used, an aborted export, update or rebuild
};

// The program lines the error trap decides by. Each step of the program sets
// its line at the border where it begins (run.at(...)); the trap reads the
// response from one table. Two parts of one line can answer differently
// (reading the change list and the change pass), so this is a list of steps
// and the table gives each its line number.
enum class ProgramLine {
    StartUp,
    MarkerCheck,
    UserFile,
    Export,
    ChangeListOpen,
    ChangeListRead,
    ChangePass,
    DeleteNewUserFile,
    ReopenUserFile,
    Rebuild,
};

// Refusal and other fixed messages of the program.
inline constexpr std::string_view refusal_message = "Please run this program from the STARTKAV.BAT file ONLY";
inline constexpr std::string_view not_found_message = "The CORVANE USERS.BBS File was not found!";
inline constexpr std::string_view rebuild_aborted_message = "Error Occured During REBUILD of USERS.BBS - Aborted.";
inline constexpr std::string_view update_aborted_message = "Error Occured During UPDATE of USERS.BBS - Aborted.";
inline constexpr std::string_view list_unreadable_message = "Change list KAVUSERS.DAT could not be read - no changes made.";
inline constexpr std::string_view key_prompt = "Hit any key to return to system";
inline constexpr std::string_view another_run_message
    = "Another kavusers run is working in this directory - nothing was done.";
inline constexpr std::string_view interrupted_update_message = "Interrupted - USERS.BBS is as it was.";
inline constexpr std::string_view interrupted_export_message = "Interrupted - KAVUSERS.DAT is not complete.";

// The run's files: each open file by its role, the marker lock, what the
// names the run replaces were at its start, and the temporary files it made.
class RunFiles {
public:
    explicit RunFiles(platform::Files& files)
        : m_file_system(files)
    {
    }
    ~RunFiles();

    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // The marker, open and locked from the start to the end of the run so
    // that no second run works in the directory meanwhile. Not one of the
    // files that close all closes.
    std::unique_ptr<platform::File> marker_lock;

    // File 1: the user file (in the rebuild: the copy the change pass made).
    // File 2: the exchange file in one direction or the other, or the new
    // user file. The change pass also writes the backup copy. Close all
    // closes every one open.
    std::unique_ptr<RecordFile> user_file;
    std::unique_ptr<platform::TextWriter> exchange_output;
    std::unique_ptr<platform::TextReader> exchange_input;
    std::unique_ptr<RecordFile> new_user_file;
    std::unique_ptr<RecordFile> backup_copy;
#if !KAVUSERS_DOS
    // When the backup copy is a clone of the user file: the records the
    // change pass wrote into it.
    std::unique_ptr<ChangedRecords> cloned_changes;
#endif
    // Set once the new user file has taken the old one's place: a failure
    // after it leaves the new USERS.BBS, not the old.
    bool user_file_replaced = false;

    // The user file the change pass read, held open to the end of the run
    // where the system lets it be replaced meanwhile: what others write to
    // it until then shows in its status. Not one of the files close all
    // closes.
    std::unique_ptr<platform::File> read_user_file;
    // The names the run renames over as it found them before it began to
    // work from them: the user file as read (its descriptor's status), the
    // backup by its name.
    platform::FileStatus user_file_at_start;
    platform::FileStatus backup_at_start;

    // Closes every open file; the first failure is returned after all are closed.
    platform::Result<void> close_all();
    // Releases every open file without a word (after a failure not caught again).
    void discard_all();

    // A temporary file in the user file's place (its permission bits and
    // owner, as `like` describes it), created exclusively. The user file
    // holds passwords, so the new one is no more open than it; it keeps the
    // owner so that a BBS running under its own account can still open what
    // a sysop's run as root put there. A user file that is not a regular
    // file gives no bits to copy: the new file is then for its creator
    // alone. Made for its creator alone, given its owner and only then its
    // bits (never set-uid, set-gid or sticky), so that at no instant another
    // account has more of it than the end result gives. The file goes again
    // when the run ends before it was renamed into its place.
    // `name` is one of the program's fixed names; only a view of it is kept.
    platform::Result<std::unique_ptr<platform::File>> create_temporary(
        std::string_view name, const platform::FileStatus& like)
    {
        return create_temporary(name, like, like.is_regular ? like.permission_bits : 0600);
    }
    // The same with the bits given.
    platform::Result<std::unique_ptr<platform::File>> create_temporary(
        std::string_view name, const platform::FileStatus& like, std::uint32_t permission_bits);
    // The temporary file `name` was renamed into its place: it is no longer
    // one to remove at the end.
    void forget_temporary(std::string_view name);
    // The temporary files still to remove; none is left behind.
    std::span<const std::string_view> take_temporaries()
    {
        return { m_temporaries.data(), std::exchange(m_temporary_count, 0) };
    }

private:
    platform::Files& m_file_system;
    static constexpr std::size_t max_temporaries = 4;
    std::array<std::string_view, max_temporaries> m_temporaries {};
    std::size_t m_temporary_count = 0;
};

// How the run ends: the exit status so far, the notices shown after the
// final screen's last message and the reports for standard error.
class RunOutcome {
public:
    void set_status(ExitStatus status) { m_status = status; }
    ExitStatus status() const { return m_status; }

    // A line shown after an empty line when the run ends: one of the
    // program's fixed texts, so only a view of it is kept. Beyond
    // max_closing_notices the last ones are dropped.
    void add_closing_notice(std::string_view text)
    {
        if (m_closing_notice_count < m_closing_notices.size())
            m_closing_notices[m_closing_notice_count++] = text;
    }
    // The notices to show, in order; none is left behind.
    std::span<const std::string_view> take_closing_notices()
    {
        return { m_closing_notices.data(), std::exchange(m_closing_notice_count, 0) };
    }

    // A warning, or a refusal a pass decided itself (not a failure it met):
    // one line on standard error when the run ends, in the order reported,
    // before the line of a failure the error trap answered. The screen is
    // not touched. Beyond max_reports the last ones are dropped.
    void report(std::string_view subject, std::string_view reason);
    // The reports in order; none is left behind.
    std::span<const Report> take_reports()
    {
        return { m_reports.data(), std::exchange(m_report_count, 0) };
    }

private:
    ExitStatus m_status = ExitStatus::Done;
    static constexpr std::size_t max_closing_notices = 4;
    std::array<std::string_view, max_closing_notices> m_closing_notices {};
    std::size_t m_closing_notice_count = 0;
    // The most one run can give: the tone choice, the lock, a cut-short
    // record, three on the list's reading (its length or a last name left
    // out, and two kinds of levels), the entries that matched no user and a
    // signal that came too late.
    static constexpr std::size_t max_reports = 8;
    std::array<Report, max_reports> m_reports;
    std::size_t m_report_count = 0;
};

// One run: the platform, the screen, the program line it is at (which the
// passes set and the error trap reads), its files and its outcome. The
// passes work on it; only the driver runs them and answers their failures.
// The files and the outcome are bases, so that the passes reach both as
// parts of the run.
class Run : public RunFiles, public RunOutcome {
public:
    explicit Run(platform::Platform& platform, Upkeep upkeep = Upkeep::Deferred);
    ~Run();

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void at(ProgramLine line) { m_line = line; }
    ProgramLine line() const { return m_line; }

    platform::Platform& platform() { return m_platform; }
    platform::Files& files() { return m_platform.files; }
    platform::Speaker& speaker() { return m_platform.speaker; }
    platform::Keyboard& keyboard() { return m_platform.keyboard; }
    Console& console() { return m_console; }

    platform::Interrupts& interrupts() { return m_platform.interrupts; }

    // Fails unless `name` is still the file `before` describes (or still
    // missing, when it was): a file another program changed is never
    // replaced, since whatever it wrote would be lost. `again` is the
    // command to run again. For a file the run made itself (which no one
    // else may write) it is enough that the name still stands for it: a
    // system may set its times anew when it is closed. `name` is one of the
    // program's fixed names.
    enum class Made { ByOthers, ByThisRun };
    enum class Again { Read, Update };
    platform::Result<void> check_unchanged(
        std::string_view name, const platform::FileStatus& before, Again again, Made made = Made::ByOthers);

    // Where a run can stop cleanly (between records): fails with the
    // interruption (Failure::interruption()) once it was asked to stop.
    platform::Result<void> stop_if_interrupted()
    {
        if (m_platform.interrupts.requested())
            return platform::Failure::interruption();
        return {};
    }

private:
    platform::Platform& m_platform;
    Console m_console;
    ProgramLine m_line = ProgramLine::StartUp;
};

}

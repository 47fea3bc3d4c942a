#pragma once

#include "kavusers/causes.hpp"
#include "kavusers/record.hpp"
#include "kavusers/screen.hpp"
#include "platform/platform.hpp"
#include "platform/temporary_files.hpp"
#include "target_traits.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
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
    // After the new user file took the old one's place: a failure leaves
    // the new USERS.BBS, not the old.
    ReplacedUserFile,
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
inline constexpr std::string_view owner_refused_message
    = "This run cannot work as the owner of this directory - nothing was done.";
inline constexpr std::string_view held_open_message = "USERS.BBS is open in another program - nothing was done.";
inline constexpr std::string_view interrupted_update_message = "Interrupted - USERS.BBS is as it was.";
inline constexpr std::string_view interrupted_export_message = "Interrupted - KAVUSERS.DAT is not complete.";

// The run's open files: one owner for all of them, which closes every one
// at the end of the run. A pass keeps here each file it opens and takes it
// back when it closes it or hands it on; a failure that returns early thus
// leaves every open file to the end's close, which reports what it meets.
// A run holds two record files, a list and an export at once at most.
class OpenFiles {
public:
    OpenFiles() = default;
    ~OpenFiles();

    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;

    // The file stays where it is until it is taken back.
    RecordFile& keep(std::unique_ptr<RecordFile> file);
    platform::TextReader& keep(std::unique_ptr<platform::TextReader> file);
    platform::TextWriter& keep(std::unique_ptr<platform::TextWriter> file);
    // Hands a kept file back: the caller closes it or passes it on.
    std::unique_ptr<RecordFile> take(RecordFile& file);
    std::unique_ptr<platform::TextReader> take(platform::TextReader&) { return std::move(m_list); }
    std::unique_ptr<platform::TextWriter> take(platform::TextWriter&) { return std::move(m_export); }

    // The user file as the change pass read it, held open to the replace
    // where the system lets it be replaced meanwhile, and then to the end of
    // the run: what others write to it until then shows in its status. Not
    // one of the files close_all closes.
    platform::File& hold(std::unique_ptr<platform::File> file)
    {
        m_held = std::move(file);
        return *m_held;
    }
    void let_go(platform::File&) { m_held.reset(); }

    // Closes every open file, the first record file kept first; the first
    // failure is returned after all are closed.
    platform::Result<void> close_all();
    // Releases every open file without a word (after a failure not caught again).
    void discard_all();

private:
    std::array<std::unique_ptr<RecordFile>, 2> m_records;
    std::unique_ptr<platform::TextReader> m_list;
    std::unique_ptr<platform::TextWriter> m_export;
    std::unique_ptr<platform::File> m_held;
};

// Every kind of report a run can give on standard error. A run gives each
// kind at most once, and kinds that no run gives together share one, so the
// kinds the system built for can give (can_give) are also the most reports
// a run can give: a new kind is one line here (a kind that one run can give
// twice takes a second line).
enum class ReportKind : std::uint8_t {
    ToneChoice,           // the sound word names no tone device, or (never in a silent run) the device failed
    MarkerLock,           // the marker cannot be locked
    CutShortRecord,       // the user file ends inside a record
    ListReading,          // the change list refused at an entry, cut at 300 entries, or its last name left out
    IgnoredText,          // levels with text after their number
    RoundedLevel,         // levels with a fraction
    RepeatedName,         // names given again
    Unmatched,            // entries that matched no user, or a list that holds none
    WrittenWhileReplaced, // another program wrote to the user file as it was replaced
    LateSignal,           // a stop request after the last point where the run could stop
    NewFileAccess,        // the new files could not be given the user file's group or access list
    // A file a replace swapped out that could not be removed; an update
    // makes two replaces.
    OldFileLeft,
    OldFileLeftAgain,
    Kinds // keep last: how many there are
};

// Whether a run on the system built for can give `kind`: some kinds are of
// what only some systems have (target_traits.hpp), and a kind that cannot be
// given takes no room, which a small stack cannot spare. Each is reported
// only under `if constexpr` on the same constant.
constexpr bool can_give(ReportKind kind)
{
    switch (kind) {
    case ReportKind::WrittenWhileReplaced:
        return platform::may_hold_replaced_files;
    case ReportKind::NewFileAccess:
        return platform::files_have_owners;
    case ReportKind::OldFileLeft:
    case ReportKind::OldFileLeftAgain:
        return platform::replace_may_leave_old_file;
    default:
        return true;
    }
}

inline constexpr std::size_t max_reports = [] {
    std::size_t kinds = 0;
    for (std::size_t kind = 0; kind < static_cast<std::size_t>(ReportKind::Kinds); ++kind)
        kinds += can_give(static_cast<ReportKind>(kind));
    return kinds;
}();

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
    // not touched. A second report of one kind is a fault of the program
    // and is dropped, so that it can never take another kind's room.
    void report(ReportKind kind, std::string_view subject, std::string_view reason);
    bool reported(ReportKind kind) const { return (m_kinds_given & bit_of(kind)) != 0; }
    // The reports in order; none is left behind.
    std::span<const Report> take_reports()
    {
        m_kinds_given = 0;
        return { m_reports.data(), std::exchange(m_report_count, 0) };
    }

private:
    static std::uint32_t bit_of(ReportKind kind) { return std::uint32_t { 1 } << static_cast<unsigned>(kind); }

    ExitStatus m_status = ExitStatus::Done;
    static constexpr std::size_t max_closing_notices = 4;
    std::array<std::string_view, max_closing_notices> m_closing_notices {};
    std::size_t m_closing_notice_count = 0;
    std::array<Report, max_reports> m_reports;
    std::size_t m_report_count = 0;
    static_assert(static_cast<std::size_t>(ReportKind::Kinds) <= 32);
    std::uint32_t m_kinds_given = 0; // a bit for each ReportKind
};

// What every pass works with: the platform's services, the screen, the
// program line it is at (which the passes set and the error trap reads), the
// temporary files it made and its outcome. Files it opens are the
// OpenFiles' to close; what one pass leaves for the next it returns.
class Run : public RunOutcome {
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

    // A temporary file in the user file's place, created exclusively. The
    // user file holds passwords, so the new one is no more open than the
    // open file `like` (the user file): it takes like's owner, group and
    // access list (see File::take_access), with at most `permission_bits`
    // of it (never set-uid, set-gid or sticky: a copy of passwords is no
    // program to run as its owner). It keeps the owner so that a BBS
    // running under its own account can still open what a sysop's run as
    // root put there. What could not be given is reported once a run: the
    // file is then for its owner alone. The file goes again when the run
    // ends before it was renamed into its place (take_temporaries). `name`
    // is one of the program's fixed names; only a view of it is kept.
    platform::Result<std::unique_ptr<platform::File>> create_temporary(
        std::string_view name, platform::File& like, std::uint32_t permission_bits);

    // Fails unless `name` is still the file `before` describes (or still
    // missing, when it was): a file another program changed is never
    // replaced, since whatever it wrote would be lost. `again` is the
    // command to run again. For a file the run made itself (which no one
    // else may write) it is enough that the name still stands for it: a
    // system may set its times anew when it is closed; what took its name
    // instead is not removed at the end. `name` is one of the program's
    // fixed names.
    enum class Made { ByOthers, ByThisRun };
    enum class Again { Read, Update };
    platform::Result<void> check_unchanged(
        std::string_view name, const platform::FileStatus& before, Again again, Made made = Made::ByOthers);
    // Puts the temporary file `from` (which `made` describes) in the place
    // of `name`, but only while `name` is still the file `before` describes
    // and `from` the run's file (Files::replace), failing as the check
    // above does about the one that is not: nothing is replaced then.
    platform::Result<void> replace_checked(std::string_view from, const platform::FileStatus& made,
        std::string_view name, const platform::FileStatus& before, Again again);

    // Where a run can stop cleanly (between records): fails with the
    // interruption (Failure::interruption()) once it was asked to stop.
    platform::Result<void> stop_if_interrupted()
    {
        if (m_platform.interrupts.requested())
            return platform::Failure::interruption();
        return {};
    }
    // The last such point: from here on the run goes through, and no lookup
    // of a name stops for a request either.
    platform::Result<void> last_stop_point()
    {
        TRY(stop_if_interrupted());
        files().stop_lookups_on(nullptr);
        return {};
    }

    // The temporary files still to remove; none is left behind.
    std::span<const std::string_view> take_temporaries() { return m_temporaries.take(); }

private:
    platform::Platform& m_platform;
    Console m_console;
    ProgramLine m_line = ProgramLine::StartUp;
    platform::TemporaryFiles m_temporaries;
};

}

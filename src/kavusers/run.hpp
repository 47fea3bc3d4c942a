#pragma once

#include "kavusers/record.hpp"
#include "kavusers/screen.hpp"
#include "platform/platform.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The state of one run: the platform, the screen, the open files by their
// role, the current program line and the exit status so far. The passes work
// on it; only the driver runs them and answers their failures.
class Run {
public:
    explicit Run(platform::Platform& platform);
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

    // File 1: the user file. File 2: the exchange file in one direction or
    // the other, or the new user file. Close all closes every one open.
    std::unique_ptr<RecordFile> user_file;
    std::unique_ptr<platform::TextWriter> exchange_output;
    std::unique_ptr<platform::TextReader> exchange_input;
    std::unique_ptr<RecordFile> new_user_file;

    // Closes every open file; the first error is thrown after all are closed.
    void close_all();
    // Releases every open file without a word (after a failure not caught again).
    void discard_all();

    void set_status(ExitStatus status) { m_status = status; }
    ExitStatus status() const { return m_status; }

    // A line shown after an empty line when the run ends.
    void add_closing_notice(std::string text) { m_closing_notices.push_back(std::move(text)); }
    // Takes the notices to show; none is left behind.
    std::vector<std::string> take_closing_notices() { return std::exchange(m_closing_notices, {}); }

private:
    platform::Platform& m_platform;
    Console m_console;
    ProgramLine m_line = ProgramLine::StartUp;
    ExitStatus m_status = ExitStatus::Done;
    std::vector<std::string> m_closing_notices;
};

}

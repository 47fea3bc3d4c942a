// KAVUSERS.EXE: the start-up code calls dos_main with the data segment set up.
#include "kavusers/causes.hpp"
#include "kavusers/driver.hpp"
#include "kavusers/help.hpp"
#include "kavusers/names.hpp"
#include "kavusers/screen.hpp"
#include "platform/dos/dos.hpp"
#include "platform/dos/dos_file_calls.hpp"
#include "platform/out_of_line.hpp"
#include "platform/services.hpp"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view undecided_message = "USERS.BBS and USERS.BB! are both here - nothing was done.";

// A replace of USERS.BBS stopped between its first two steps (a power
// failure), or a USERS.BBS made since by another program, leaves both the
// old and the new file, and either may be the one to keep: no run works
// until the sysop has deleted the other. The check comes before any work, so
// that neither an export nor an update uses the wrong one. Its console is
// given back before the run.
KAVUSERS_OWN_FRAME bool refused_for_undecided_replace(platform::Platform& platform)
{
    auto pending = dos::pending_name(kavusers::user_file_name);
    if (!dos::exists(kavusers::user_file_name) || !dos::exists(pending.view()))
        return false;
    kavusers::Console console(platform.terminal);
    kavusers::show_title_block(console);
    console.empty_line();
    console.write_item(undecided_message);
    console.end_line();
    console.finish();
    static constexpr auto cause = kavusers::CauseWriter::fixed_cause("USERS.BB!",
        "a replace of USERS.BBS was left unfinished, and either file may be the one to keep; delete the one not"
        " wanted and run again",
        kavusers::cause_line::nothing_done);
    platform.errors.write_line(cause.view());
    return true;
}

}

extern "C" dos::u8 dos_main()
{
    dos::dos_take_vectors();
    dos::guard_standard_handles();
    // The tail as DOS gives it: the length byte, then the text and a CR.
    auto length = std::min<std::size_t>(dos::dos_command_tail[0], sizeof dos::dos_command_tail - 1);
    std::string_view tail(reinterpret_cast<const char*>(dos::dos_command_tail + 1), length);
    // Before anything is made, each line with the CR LF of DOS.
    if (auto answer = kavusers::help_answer(tail); !answer.empty()) {
        for (std::size_t end; (end = answer.find('\n')) != std::string_view::npos; answer.remove_prefix(end + 1)) {
            dos::write_handle(1, answer.data(), static_cast<dos::u16>(end));
            dos::write_handle(1, "\r\n", 2);
        }
        dos::exit_program(0);
    }
    kavusers::ExitStatus status;
    {
        platform::Services services;
        auto platform = services.platform();
        bool refused = refused_for_undecided_replace(platform);
        status = refused ? kavusers::ExitStatus::Refused : kavusers::run_kavusers(platform, tail);
        // A run stopped by Ctrl-C or Ctrl-Break ends as one stopped by SIGINT.
        platform.interrupts.end_if_requested();
    }
    dos::exit_program(static_cast<dos::u8>(status));
}

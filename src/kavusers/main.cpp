#include "kavusers/driver.hpp"
#include "kavusers/help.hpp"
#include "kavusers/text.hpp"
#include "platform/account.hpp"
#include "platform/command_line.hpp"
#include "platform/services.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    auto tail = platform::command_tail(platform::program_arguments(argc, argv));
    // Before anything is made: asking for help touches no file and no device.
    if (auto answer = kavusers::help_answer(tail); !answer.empty()) {
        bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
        return written && std::fflush(stdout) == 0 ? 0 : 2;
    }
    platform::Services services;
    auto platform = services.platform();
    // The terminal is open, as the rights the run was started with allow; no
    // file of the directory is, nor the tone device, which is opened at the
    // first tone.
    auto refusal = platform::work_as_directory_owner();
    // It may name the account, from outside as the directory's name is.
    kavusers::MessageText shown;
    shown.append_escaped(refusal);
    auto status = kavusers::run_kavusers(platform, tail, kavusers::Upkeep::Deferred, shown.view());
    // A run stopped by a signal, or one that came too late to stop it, ends
    // by that signal once everything is done, as the shell expects.
    platform.interrupts.end_if_requested();
    return static_cast<int>(status);
}

#pragma once

#include "kavusers/run.hpp"
#include "platform/platform.hpp"

#include <array>
#include <string_view>

namespace kavusers {

// The line number the error trap shows for a step.
int line_number(ProgramLine line);

// Room for a command word: a longer one is cut here, and is no command word
// either way.
using CommandWordBuffer = std::array<char, 16>;

// The command word as the command tail gives it: leading blanks skipped,
// a to z upper-cased, cut at a CR or NUL; built in `buffer`.
std::string_view command_word(std::string_view command_tail, CommandWordBuffer& buffer);

// One whole run of the program. Ends with the terminal's final picture, then
// one standard-error line for each refusal, failure, stop and warning
// ("kavusers: <file or word>: <reason> (<what it means for the run>)"; none
// for a clean run), and the speaker silenced. Both upkeeps of the screen
// model show the same. A `refusal` (why the run cannot work as the
// directory's owner) ends it at once, touching no file: the title block and
// a message, then "kavusers: DIR: <refusal> (nothing was done)", status 2.
ExitStatus run_kavusers(platform::Platform& platform, std::string_view command_tail, Upkeep upkeep = Upkeep::Deferred,
    std::string_view refusal = {});

}

#pragma once

#include <string_view>

namespace kavusers {

// What the program prints on standard output, with status 0 and before it
// does anything else, when the whole command tail (leading blanks skipped)
// is "--help" or "-h" (on Windows and DOS also "/?"): the usage; or
// "--version": the version. Empty for any other tail. Lines end in LF.
std::string_view help_answer(std::string_view command_tail);

// What a refused command word's cause line adds: the words taken and where
// this system's operator reads about them, as the usage says.
extern const std::string_view command_word_note;

}

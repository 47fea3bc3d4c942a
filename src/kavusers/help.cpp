/*
 * Joins the help texts from literals at compile time and picks one by comparing the command tail
 * with the few words that ask for it. The usage and the command word note take the manual's name
 * from the same constant, so both send the reader to one place. An empty answer means that the
 * tail asks for no help, and the caller goes on to the run.
 */
#include "kavusers/help.hpp"

#include "help_words.hpp"
#include "platform/constant_text.hpp"
#include "platform/version.hpp"

namespace kavusers {
namespace {

using help_words::manual;

// The words that ask for the usage, padded to one width.
constexpr const char (&asking)[15] = help_words::slash_question_asks ? "--help, -h, /?" : "--help, -h    ";

constexpr char usage_head[] = "Usage: kavusers READ | UPDATE\n"
                              "Exports and updates the BBS user file USERS.BBS in the current directory.\n"
                              "The BBS's start-up script starts it; the marker file KAVUSERS.TMP must exist.\n"
                              "  READ            write every user into KAVUSERS.DAT\n"
                              "  UPDATE          apply the change list in KAVUSERS.DAT, then purge every\n"
                              "                  user at level 0; USERS.BAC keeps the user file as the\n"
                              "                  changes left it (new levels, purged users at level 0)\n"
                              "  ";
constexpr char usage_tail[] = "  show this text\n"
                              "  --version       show the version\n"
                              "Exit status: 0 done, 1 refused (nothing changed), 2 failed.\n"
                              "KAVUSERS_SOUND=none turns the tones off. See ";
constexpr auto usage = platform::join_literals(usage_head, asking, usage_tail, manual, ".\n");

constexpr auto word_note = platform::join_literals("READ or UPDATE; see ", manual);

constexpr std::string_view version = "kavusers " KAVUSERS_VERSION "\n";

}

// Views static storage, so it stays valid however long a caller keeps it.
const std::string_view command_word_note = word_note.view();

std::string_view help_answer(std::string_view command_tail)
{
    auto start = command_tail.find_first_not_of(' ');
    // An empty or all-blank tail ends here: remove_prefix must not be given npos.
    if (start == std::string_view::npos)
        return {};
    command_tail.remove_prefix(start);
    // The whole rest must match, case included: "  -h" gets the usage, but "-h " or "-H" gets the
    // empty answer.
    if (command_tail == "--help" || command_tail == "-h")
        return usage.view();
    if (help_words::slash_question_asks && command_tail == "/?")
        return usage.view();
    if (command_tail == "--version")
        return version;
    return {};
}

}

#include "kavusers/help.hpp"

#include "platform/version.hpp"

namespace kavusers {
namespace {

// The words each system takes for the usage, padded to one width, and where
// its operator finds the whole story.
#if defined(_WIN32)
#define KAVUSERS_HELP_WORDS "--help, -h, /?"
#define KAVUSERS_MANUAL "kavusers.txt"
#elif KAVUSERS_DOS
#define KAVUSERS_HELP_WORDS "--help, -h, /?"
#define KAVUSERS_MANUAL "KAVUSERS.TXT"
#else
#define KAVUSERS_HELP_WORDS "--help, -h    "
#define KAVUSERS_MANUAL "man kavusers"
#endif

constexpr std::string_view usage
    = "Usage: kavusers READ | UPDATE\n"
      "Exports and updates the BBS user file USERS.BBS in the current directory.\n"
      "The BBS's start-up script starts it; the marker file KAVUSERS.TMP must exist.\n"
      "  READ            write every user into KAVUSERS.DAT\n"
      "  UPDATE          apply the change list in KAVUSERS.DAT, then purge every\n"
      "                  user at level 0; USERS.BAC keeps the user file as the\n"
      "                  changes left it (new levels, purged users at level 0)\n"
      "  " KAVUSERS_HELP_WORDS "  show this text\n"
      "  --version       show the version\n"
      "Exit status: 0 done, 1 refused (nothing changed), 2 failed.\n"
      "KAVUSERS_SOUND=none turns the tones off. See " KAVUSERS_MANUAL ".\n";

}

const std::string_view command_word_note = "READ or UPDATE; see " KAVUSERS_MANUAL;

namespace {

constexpr std::string_view version = "kavusers " KAVUSERS_VERSION "\n";

}

std::string_view help_answer(std::string_view command_tail)
{
    auto start = command_tail.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    command_tail.remove_prefix(start);
    if (command_tail == "--help" || command_tail == "-h")
        return usage;
#if defined(_WIN32) || KAVUSERS_DOS
    if (command_tail == "/?")
        return usage;
#endif
    if (command_tail == "--version")
        return version;
    return {};
}

}

// usersbbs: sample BBS directories and listings of user files, for sysops,
// the demo, the tests and the benchmarks of kavusers.
#include "platform/command_line.hpp"
#include "platform/failure.hpp"
#include "platform/shown_bytes.hpp"
#include "platform/version.hpp"
#include "usersbbs/command.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

using namespace kavusers::usersbbs;

namespace {

constexpr std::array commands {
    Command { "sample", "sample DIR [N]",
        "make DIR a sample BBS directory: USERS.BBS with N\n"
        "users (default 12, at most 10000000) and a change\n"
        "list CHANGES.DAT to copy to KAVUSERS.DAT for\n"
        "kavusers UPDATE (no marker KAVUSERS.TMP)",
        sample_command },
    Command { "list", "list [FILE]",
        "show the records of a user file (default USERS.BBS)",
        list_command },
    Command { "changes", "changes [FILE] [USERFILE]",
        "check a change list (default KAVUSERS.DAT) against\n"
        "a user file (default USERS.BBS) without changing\n"
        "anything",
        changes_command },
};

// Each line of a description follows the synopsis column, so that every row
// fits 80 columns.
void add_row(std::string& text, std::string_view synopsis, std::string_view description)
{
    // Two spaces of indent and these 27 columns leave 51 for a description line. resize also cuts
    // a longer synopsis down to 27.
    constexpr std::size_t synopsis_width = 27;
    bool first = true;
    while (!description.empty()) {
        auto end = description.find('\n');
        std::string column(first ? synopsis : std::string_view());
        column.resize(synopsis_width, ' ');
        text += "  " + column;
        text += description.substr(0, end);
        text += '\n';
        // Without the npos case, end + 1 would wrap to 0 and the last line would repeat for ever.
        description = end == std::string_view::npos ? std::string_view() : description.substr(end + 1);
        first = false;
    }
}

void print_help()
{
    std::string text = "usage: usersbbs COMMAND [ARGUMENTS]\n"
                       "Sample BBS directories and user file listings for kavusers.\n\n";
    for (auto const& command : commands)
        add_row(text, command.synopsis, command.description);
    add_row(text, "-h, --help", "show this text");
    add_row(text, "--version", "show the version");
    std::fputs(text.c_str(), stdout);
}

int dispatch(const std::vector<std::string_view>& words)
{
    if (words.empty())
        return usage_error("no command given; usersbbs --help lists the commands");
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        print_help();
        return 0;
    }
    if (words[0] == "--version") {
        std::fputs("usersbbs " KAVUSERS_VERSION "\n", stdout);
        return 0;
    }
    for (auto const& command : commands) {
        if (command.name != words[0])
            continue;
        return command.run(Arguments(words).subspan(1));
    }
    return usage_error("unknown command '" + std::string(words[0]) + "'; usersbbs --help lists the commands");
}

}

int kavusers::usersbbs::fail(std::string_view message, int status)
{
    // The message carries names from outside (the command line, the disk):
    // nothing of them may drive the terminal. The program's own words are
    // printable and pass as they are.
    std::string shown;
    for (auto c : message) {
        char form[4];
        shown.append(form, platform::put_shown(form, static_cast<unsigned char>(c), platform::Quoting::Bare));
    }
    std::fprintf(stderr, "usersbbs: %s\n", shown.c_str());
    return status;
}

int main(int argc, char** argv)
{
    auto arguments = platform::program_arguments(argc, argv);
    return dispatch({ arguments.begin(), arguments.end() });
}

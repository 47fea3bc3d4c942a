// usersbbs: sample BBS directories and listings of user files, for sysops,
// the demo, the tests and the benchmarks of kavusers.
#include "platform/command_line.hpp"
#include "platform/failure.hpp"
#include "usersbbs/command.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

using namespace kavusers::usersbbs;

namespace {

constexpr std::array commands {
    Command { "sample", "sample DIR [N]",
        "make DIR a sample BBS directory: USERS.BBS with N users\n"
        "(default 12), the marker KAVUSERS.TMP and a change list\n"
        "CHANGES.DAT to copy to KAVUSERS.DAT for kavusers UPDATE",
        sample_command },
    Command { "list", "list [FILE]",
        "show the records of a user file (default USERS.BBS)",
        list_command },
    Command { "changes", "changes [FILE] [USERFILE]",
        "check a change list (default KAVUSERS.DAT) against a user\n"
        "file (default USERS.BBS) without changing anything",
        changes_command },
};

void print_help()
{
    std::string text = "usage: usersbbs COMMAND [ARGUMENTS]\n"
                       "Sample BBS directories and user file listings for kavusers.\n\n";
    constexpr std::size_t synopsis_width = 27;
    for (auto const& command : commands) {
        std::string synopsis(command.synopsis);
        synopsis.resize(synopsis_width, ' ');
        std::string_view description = command.description;
        bool first = true;
        while (!description.empty()) {
            auto end = description.find('\n');
            text += "  " + (first ? synopsis : std::string(synopsis_width, ' '));
            text += description.substr(0, end);
            text += '\n';
            description = end == std::string_view::npos ? std::string_view() : description.substr(end + 1);
            first = false;
        }
    }
    text += "  " + std::string("--help").append(synopsis_width - 6, ' ') + "show this text\n";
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
    for (auto const& command : commands) {
        if (command.name == words[0])
            return command.run(Arguments(words).subspan(1));
    }
    return usage_error("unknown command '" + std::string(words[0]) + "'; usersbbs --help lists the commands");
}

}

int kavusers::usersbbs::fail(std::string_view message, int status)
{
    std::fprintf(stderr, "usersbbs: %.*s\n", static_cast<int>(message.size()), message.data());
    return status;
}

int main(int argc, char** argv)
{
    auto arguments = platform::program_arguments(argc, argv);
    return dispatch({ arguments.begin(), arguments.end() });
}

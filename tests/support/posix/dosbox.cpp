/*
 * Runs DOS programs in DOSBox and collects what they leave behind. run_in_dosbox writes one batch
 * file for the whole list of commands, starts DOSBox once in a temporary directory mounted as D:,
 * then reads back the numbered files of each command. The session shares ownership of that
 * directory, so dos_drive_d_file can still read from it afterwards. Stack depths gather in one
 * list across runs until take_dos_stack_depths empties it, and the dump functions decode the
 * screen bytes a program wrote.
 */
#include "support/dosbox.hpp"

#include "platform/terminal.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace test_support {
namespace {

const std::string dos_build = KAVUSERS_DOS_BUILD;
const std::string dosbox_binary = "/usr/bin/dosbox";

std::string crlf_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (auto const& line : lines)
        text += line + "\r\n";
    return text;
}

// An entry without '=' comes back whole, as find then gives npos.
std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<DosStackDepth> stack_depths;

}

std::string dos_unavailable(const std::string& program)
{
    if (::access(dosbox_binary.c_str(), X_OK) != 0)
        return "DOSBox is not installed (scripts/test installs it)";
    if (!std::filesystem::exists(dos_build + "/" + program))
        return dos_build + "/" + program + " is missing (the test build makes it where clang++ and ld.lld are installed)";
    return {};
}

// Blanks around both sides make this a match of whole words: with the value "A.EXE B.EXE", "B.EXE"
// is found but "EXE" is not.
bool dos_required(const std::string& program)
{
    auto value = std::getenv("KAVUSERS_REQUIRE_DOS");
    return value && (" " + std::string(value) + " ").find(" " + program + " ") != std::string::npos;
}

DosSession run_in_dosbox(const std::string& dir, const std::vector<DosCommand>& commands, const DosOptions& options)
{
    DosSession session;
    session.drive_d = std::make_shared<TempDir>();
    auto const& d = *session.drive_d;

    std::vector<std::string> batch { "@ECHO OFF", "C:", "CD \\" };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto const& command = commands[i];
        auto n = std::to_string(i + 1);
        // A path with a leading slash is taken as it is, any other lies below dos_build. Only the
        // file name reaches D:, so "test/X.EXE" runs as D:\X.EXE, and a program used by two
        // commands is simply copied again.
        auto source = command.program.starts_with('/') ? command.program : dos_build + "/" + command.program;
        auto program = std::filesystem::path(source).filename().string();
        std::filesystem::copy_file(source, d.file(program), std::filesystem::copy_options::overwrite_existing);
        for (auto const& [from, as] : command.also)
            std::filesystem::copy_file(dos_build + "/" + from, d.file(as), std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> set = command.environment;
        if (command.dump_screen)
            set.push_back("KAVUSERS_SCREEN_DUMP=D:\\SCREEN" + n + ".BIN");
        set.push_back("KAVUSERS_STACK_REPORT=D:\\STACK" + n + ".TXT");
        for (auto const& entry : set)
            batch.push_back("SET " + entry);
        // Without CALL, a batch file started from a batch file does not return to it, and the
        // later commands would not run.
        bool is_batch = program.ends_with(".BAT");
        batch.push_back((is_batch ? "CALL D:\\" : "D:\\") + program + (command.tail.empty() ? "" : " " + command.tail)
            + " > D:\\OUT" + n + ".TXT");
        // IF ERRORLEVEL n holds for n and above, so the last one set is exact.
        for (int level = 0; level < 256; ++level)
            batch.push_back("IF ERRORLEVEL " + std::to_string(level) + " SET EL=" + std::to_string(level));
        batch.push_back("ECHO %EL%> D:\\RC" + n + ".TXT");
        batch.push_back("SET EL=");
        // Each variable is unset again, so that one command's settings do not reach the next.
        for (auto const& entry : set)
            batch.push_back("SET " + variable_name(entry) + "=");
    }
    d.write("RUN.BAT", crlf_lines(batch));
    // A small disk of its own for C:, mounted where DOSBox looks for C:.
    std::string drive_c = dir;
    if (options.disk_kib > 0) {
        drive_c = d.file("DISK");
        std::filesystem::create_directory(drive_c);
    }
    d.write("DOSBOX.CONF",
        "[sdl]\noutput=surface\n"
        "[dosbox]\nmemsize=16\n"
        "[cpu]\ncore=auto\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\n"
        "[autoexec]\n"
        "mount c \""
            + drive_c + "\"\nmount d \"" + d.path() + "\"\nd:\ncall RUN.BAT\nexit\n");

    // The words nest from the outside in: the small disk is mounted first, while the rights to do
    // so are still there, then setpriv drops to nobody, then env and timeout start DOSBox.
    std::vector<std::string> args;
    if (options.disk_kib > 0) {
        args = small_disk_command(options.disk_kib, drive_c, dir, "/dev/null");
    }
    if (options.as_nobody) {
        // DOSBox running as nobody must be able to create the output files in D:.
        give_to_nobody(d.path());
        for (auto const& a : { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" })
            args.push_back(a);
    }
    for (auto const& a : { "env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy" })
        args.push_back(a);
    args.push_back("HOME=" + d.path());
    for (auto const& a : { "timeout", "120" })
        args.push_back(a);
    args.push_back(dosbox_binary);
    for (auto const& a : { "-conf", "DOSBOX.CONF", "-noconsole", "-exit" })
        args.push_back(a);
    // The working directory is D:'s, which is where the bare name DOSBOX.CONF is looked up. When
    // timeout ends a run after 120 seconds its status is not 0, so ran becomes false.
    auto run = run_program("/usr/bin/env", d.path(), args);
    session.log = run.out + run.err;

    session.ran = run.status == 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto n = std::to_string(i + 1);
        DosResult result;
        if (d.exists("RC" + n + ".TXT")) {
            auto rc = d.read("RC" + n + ".TXT");
            result.errorlevel = std::atoi(rc.c_str());
        } else {
            // The batch never got as far as this command's RC file, so the session does not count
            // as run even if DOSBox itself ended with 0.
            session.ran = false;
        }
        if (d.exists("OUT" + n + ".TXT"))
            result.out = d.read("OUT" + n + ".TXT");
        if (commands[i].dump_screen && d.exists("SCREEN" + n + ".BIN")) {
            auto dumps = d.read("SCREEN" + n + ".BIN");
            // One dump is 4002 bytes: 4000 of screen cells, two bytes each, then the cursor's row
            // and column. Whatever follows the first dump is the screen at exit.
            result.screen = dumps.substr(0, 4002);
            if (dumps.size() > 4002)
                result.screen_at_exit = dumps.substr(4002);
        }
        // The results keep the order of the commands, also for a command that left no files.
        session.results.push_back(result);
        // "USED RESERVED"
        DosStackDepth depth { -1, -1, commands[i].program + " " + commands[i].tail };
        if (d.exists("STACK" + n + ".TXT")) {
            auto report = d.read("STACK" + n + ".TXT");
            // atoi stops at the blank: "812 2048" gives 812 used and 2048 reserved.
            depth.used = std::atoi(report.c_str());
            auto blank = report.find(' ');
            depth.reserved = blank == std::string::npos ? -1 : std::atoi(report.c_str() + blank + 1);
        }
        // A program below test/ that ran without reporting still enters the list, with used at -1.
        // Others are left out when they report nothing.
        if (depth.used >= 0 || (session.ran && commands[i].program.starts_with("test/")))
            stack_depths.push_back(depth);
    }
    return session;
}

std::vector<DosStackDepth> take_dos_stack_depths() { return std::exchange(stack_depths, {}); }

std::string dos_drive_d_file(const DosSession& session, const std::string& name)
{
    return session.drive_d->exists(name) ? session.drive_d->read(name) : std::string();
}

// Reads rows 0 to 23 and drops blanks at the end of a row and empty rows at the end of the screen.
// Empty rows between others stay as bare line ends.
std::string dump_screen_text(const std::string& dump)
{
    std::string text;
    std::size_t kept = 0;
    for (int r = 0; r < 24; ++r) {
        std::string row;
        std::size_t end = 0;
        for (int c = 0; c < platform::screen_columns; ++c) {
            // The character is the first byte of its two-byte cell. With 80 columns, row 1 column
            // 2 is at (80 + 2) * 2 = 164. Cells past the end of a short dump count as blanks.
            std::size_t at = static_cast<std::size_t>((r * platform::screen_columns + c) * 2);
            auto byte = at < dump.size() ? static_cast<std::uint8_t>(dump[at]) : std::uint8_t(' ');
            row += platform::cp437_glyph(byte);
            // The end is counted in bytes of the converted row, not in columns, because a glyph
            // may take several bytes.
            if (byte != ' ' && byte != 0)
                end = row.size();
        }
        row.resize(end);
        text += row + "\n";
        if (end > 0)
            kept = text.size();
    }
    text.resize(kept);
    return text;
}

int dump_cursor_row(const std::string& dump) { return dump.size() >= 4002 ? static_cast<std::uint8_t>(dump[4000]) : 0; }
int dump_cursor_column(const std::string& dump) { return dump.size() >= 4002 ? static_cast<std::uint8_t>(dump[4001]) : 0; }

}

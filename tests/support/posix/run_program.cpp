/*
 * Starts programs with their standard streams on pipes and collects output and exit status.
 * start_program forks and hands back the pipe ends, and finish_program must follow to feed the
 * input, read the output and reap the process; run_program does both. For kavusers itself,
 * kavusers_invocation first chooses between the native binary and a Windows program under wine, as
 * the variable KAVUSERS_PROGRAM says. Other helpers prepare files for runs as the user nobody or
 * wait for a condition.
 */
#include "support/run_program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

// Serves all three pipes from one poll loop, so that a program filling its standard error is not
// held up while its standard output is being read. A descriptor is closed and set to -1 when it is
// done with, and the loop normally ends when all three are. That takes every process holding a
// write end to close it, not just the program started.
void drain(int out_fd, int err_fd, int in_fd, const std::string& input, RunResult& result)
{
    std::size_t written = 0;
    // With nothing to send, closing at once lets the program read end of file instead of waiting
    // for input.
    if (in_fd >= 0 && input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    char buffer[65536];
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0)
            fds[n++] = { out_fd, POLLIN, 0 };
        if (err_fd >= 0)
            fds[n++] = { err_fd, POLLIN, 0 };
        if (in_fd >= 0)
            fds[n++] = { in_fd, POLLOUT, 0 };
        // There is no timeout here: a program that hangs is only ended by its own time limit, if
        // the options set one.
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up is reported in revents without being asked for, so a pipe whose writer has
            // gone also gets to the read below.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                auto w = ::write(in_fd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // Closing after the last byte is what gives the program end of file. A failed
                // write ends the feeding too, and the output is still read.
                if (w < 0 || written == input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            auto r = ::read(fds[i].fd, buffer, sizeof buffer);
            // 0 is end of file, when the last write end has closed.
            if (r <= 0) {
                ::close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
                continue;
            }
            (fds[i].fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
        }
    }
}

}

// The child reports its own failures by exit status: 127 when the directory cannot be entered or
// the program cannot be executed, 126 when it cannot become nobody. The caller owns the returned
// descriptors until finish_program closes them.
StartedProgram start_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
    const RunOptions& options)
{
    int out[2], err[2], in[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
    // copy of a write end would hold back end of file. The copies dup2 makes as 0, 1 and 2 do not
    // carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // The test's own entries win over inherited ones, and a test that does not
    // ask for sound gets none: the suite must not beep on a machine that can.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> extra = options.environment;
    bool sound_chosen = false;
    for (auto const& entry : extra)
        sound_chosen = sound_chosen || name_of(entry) == "KAVUSERS_SOUND";
    if (!sound_chosen)
        extra.push_back("KAVUSERS_SOUND=none");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // Whole names are compared: an own TERM=dumb drops the inherited TERM=xterm but leaves
        // TERMINFO alone.
        for (auto const& mine : extra)
            replaced = replaced || name_of(mine) == name_of(entry);
        if (!replaced)
            env_strings.push_back(std::move(entry));
    }
    env_strings.insert(env_strings.end(), extra.begin(), extra.end());

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Files that other threads of the tests hold open as this one forks
        // are no business of the program's: a user file open in the program
        // too reads as one a BBS node holds.
        ::close_range(3, ~0u, 0);
        // What the test process ignores or blocks must not reach the program:
        // a run started from a shell's background job would otherwise keep
        // SIGINT ignored.
        for (int signal_number : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
            ::signal(signal_number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The directory is entered before privileges are dropped, so nobody need not be able to
        // reach it by its path. A relative path to the binary is resolved from here.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        if (options.as_nobody) {
            auto* nobody = ::getpwnam("nobody");
            // The groups go before the user, since after setuid the process may no longer change
            // them. Any failure ends the child rather than running the program with too many
            // rights.
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
                || ::setuid(nobody->pw_uid) != 0)
                ::_exit(126);
        }
        // An ignored signal stays ignored across exec, so a write beyond the limit fails with an
        // error the program can handle instead of killing it.
        if (options.file_size_limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit { static_cast<rlim_t>(*options.file_size_limit), static_cast<rlim_t>(*options.file_size_limit) };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The alarm outlives the exec. A program that leaves SIGALRM alone is killed by it, and
        // finish_program then reports that signal.
        if (options.time_limit_seconds)
            ::alarm(*options.time_limit_seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execve finds the end of both arrays by a null pointer.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed here, only the child's side still holds the write ends;
    // otherwise reading its output would never come to an end.
    return { pid, out[0], err[0], in[1], options.input };
}

// Reads everything before waiting: a program stuck on a full pipe would never exit if the wait
// came first. Called once for each started program, as it closes the descriptors and reaps the
// process.
RunResult finish_program(StartedProgram& program)
{
    RunResult result;
    drain(program.out_fd, program.err_fd, program.in_fd, program.input, result);
    program.out_fd = program.err_fd = program.in_fd = -1;
    int status = 0;
    while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) { }
    // A program that exits sets status and one killed by a signal sets signal; the other field
    // keeps its initial value.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

RunResult run_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
    const RunOptions& options)
{
    auto program = start_program(binary, dir, args, options);
    return finish_program(program);
}

bool can_drop_privileges()
{
    return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
}

// Needs the right to change owners. It throws at the first failure, with the entries before it
// already changed.
void give_to_nobody(const std::string& dir)
{
    auto* nobody = ::getpwnam("nobody");
    if (!nobody)
        throw std::runtime_error("no user nobody");
    if (::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("chown failed: " + dir);
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // lchown changes a symbolic link itself, so a file it points to outside the directory
        // keeps its owner.
        if (::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("chown failed: " + entry.path().string());
    }
}

// All of dir goes to nobody, not only the named file. The file loses its write bits, but as owner
// of the directory nobody can still create files beside it.
void read_only_for_nobody(const std::string& dir, const std::string& name)
{
    give_to_nobody(dir);
    std::filesystem::permissions(dir + "/" + name, std::filesystem::perms(0444));
}

namespace {

// The build tree may lie where nobody cannot reach (under /root in CI), so
// the unprivileged runs use a copy in a world-readable directory.
struct BinaryCopy {
    BinaryCopy()
    {
        dir = (std::filesystem::temp_directory_path() / "kavusers-bin-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so dir holds the real name from here on.
        if (!::mkdtemp(dir.data()))
            throw std::runtime_error("mkdtemp failed");
        // mkdtemp makes the directory for its owner alone, and nobody could not enter it.
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
        path = dir + "/kavusers";
        std::filesystem::copy_file(KAVUSERS_BINARY, path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    ~BinaryCopy()
    {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string path;
};

const std::string& binary_for_nobody()
{
    // The copy is made at the first call, shared by all later ones and removed when the test
    // process ends.
    static const BinaryCopy copy;
    return copy.path;
}

}

namespace {

// Wine's own notes must never mix with the program's standard error; the
// prefix is the Windows build's own unless one is given.
std::vector<std::string> wine_environment(const std::string& program)
{
    std::vector<std::string> environment { "WINEDEBUG=-all" };
    // For a program /b/win/k.exe the default prefix is /b/win/wineprefix.
    if (const char* prefix = std::getenv("WINEPREFIX"))
        environment.push_back(std::string("WINEPREFIX=") + prefix);
    else
        environment.push_back("WINEPREFIX=" + (std::filesystem::path(program).parent_path() / "wineprefix").string());
    return environment;
}

}

namespace {

// How the kavusers under test is started with these arguments and options.
struct Invocation {
    std::string binary;
    std::vector<std::string> args;
    RunOptions options;
};

Invocation kavusers_invocation(const std::vector<std::string>& args, const RunOptions& options)
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        return { options.as_nobody ? binary_for_nobody() : std::string(KAVUSERS_BINARY), args, options };
    // The Windows program runs as root: there a file that may only be read is
    // one with the read-only attribute, which wine gives a file without write
    // bits whoever runs it.
    Invocation invocation { wine_program(), { windows }, options };
    // Wine takes the program's path as its first argument, and the program's own arguments follow.
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    invocation.options.as_nobody = false;
    for (auto& entry : wine_environment(windows))
        invocation.options.environment.push_back(std::move(entry));
    return invocation;
}

}

RunResult run_kavusers(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    auto invocation = kavusers_invocation(args, options);
    return run_program(invocation.binary, dir, invocation.args, invocation.options);
}

// The same choice as kavusers_invocation, but as plain words of one command. The wine settings go
// through env, as a word list has no environment of its own.
std::vector<std::string> kavusers_command()
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        return { KAVUSERS_BINARY };
    std::vector<std::string> command { "/usr/bin/env" };
    for (auto& entry : wine_environment(windows))
        command.push_back(std::move(entry));
    command.push_back(wine_program());
    command.push_back(windows);
    return command;
}

// Empty means the native binary is tested: the variable is unset or does not end in ".exe", in
// lower case.
std::string windows_program_under_test()
{
    const char* program = std::getenv("KAVUSERS_PROGRAM");
    if (!program || !std::string_view(program).ends_with(".exe"))
        return {};
    return program;
}

std::string directory_as_named(const std::string& dir)
{
    if (windows_program_under_test().empty())
        return dir;
    // Wine's drive Z: is the Linux root.
    auto named = "Z:" + dir;
    std::replace(named.begin(), named.end(), '/', '\\');
    return named;
}

std::string wine_program()
{
    for (auto path : { "/usr/bin/wine", "/usr/local/bin/wine", "/opt/wine/bin/wine" }) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    throw std::runtime_error("wine is not installed, so KAVUSERS_PROGRAM (a .exe) cannot run");
}

StartedProgram start_kavusers(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    auto invocation = kavusers_invocation(args, options);
    return start_program(invocation.binary, dir, invocation.args, invocation.options);
}

// The condition is checked before each sleep and not again once the limit has passed, so a limit
// of zero returns false without calling it. The steady clock keeps changes of the system time out
// of the wait.
bool wait_until(const std::function<bool()>& reached, std::chrono::milliseconds limit, std::chrono::microseconds interval)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (reached())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

// The brackets show where arguments begin and end, also empty ones: "a b" and "" give [a b][].
std::string bracketed(const std::vector<std::string>& args)
{
    std::string text;
    for (auto const& arg : args)
        text += "[" + arg + "]";
    return text;
}

std::string title_block_text()
{
    return "Corvane User Tracking - version 1.0\n"
           "Exports and updates the BBS user file USERS.BBS\n"
           "\n";
}

}

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, if any
};

struct RunOptions {
    // NAME=VALUE entries over the inherited ones; KAVUSERS_SOUND=none unless given.
    std::vector<std::string> environment;
    std::optional<long> file_size_limit;  // RLIMIT_FSIZE in bytes; SIGXFSZ is ignored
    std::string input;                    // standard input (a pipe)
    // Run as the unprivileged user nobody, for whom permission bits hold (the
    // tests run as root in CI). Needs root; see can_drop_privileges().
    bool as_nobody = false;
    // Ended by SIGALRM after this many seconds, so that a program that hangs
    // fails its test instead of holding up the run.
    std::optional<unsigned> time_limit_seconds;
};

// True when the tests run as root and can run a program as nobody.
bool can_drop_privileges();
// Gives a test directory and everything in it to nobody.
void give_to_nobody(const std::string& dir);
// Gives the directory to nobody and leaves its file `name` one that nobody
// may only read (0444): for nobody, unlike root, that really refuses writes.
void read_only_for_nobody(const std::string& dir, const std::string& name);

// Runs a program in `dir` with standard input, output and error redirected
// (so it never sees a terminal) and waits for it.
RunResult run_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
    const RunOptions& options = {});

// The kavusers under test: build/kavusers, as CMake built it for this test
// binary (with as_nobody a copy in a directory that nobody can reach), or the
// Windows program that the environment variable KAVUSERS_PROGRAM names (a
// path ending in .exe), run through wine (in the prefix WINEPREFIX names,
// else the wineprefix folder beside the program), so that the same
// assertions check both builds.
RunResult run_kavusers(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});

// The command that starts the kavusers under test, without its arguments,
// for tests that start it themselves (on a terminal, with broken outputs).
std::vector<std::string> kavusers_command();

// The directory as the kavusers under test names it to the operator: as it
// is, or for the Windows program as wine shows it (Z:\tmp\...).
std::string directory_as_named(const std::string& dir);

// KAVUSERS_PROGRAM when it names a Windows program, else empty.
std::string windows_program_under_test();
// The wine that runs it.
std::string wine_program();

// A program started and not yet waited for. Its output waits in pipes, so a
// program that writes more than a pipe holds must not be left unfinished.
struct StartedProgram {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int in_fd = -1;
    std::string input;
};

// As run_program, in two steps: the test can watch or signal the program
// between them. finish_program takes its output and waits for its end.
StartedProgram start_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
    const RunOptions& options = {});
RunResult finish_program(StartedProgram& program);
StartedProgram start_kavusers(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});

// Asks `reached` every `interval` until it holds (true) or `limit` has
// passed (false): a test waits so for a program it started to get somewhere.
bool wait_until(const std::function<bool()>& reached, std::chrono::milliseconds limit, std::chrono::microseconds interval);

// Each argument in brackets, for a test's trace: "[READ][]" for READ and an
// empty one.
std::string bracketed(const std::vector<std::string>& args);

// The final screen text of the common start: title block and the empty row 3.
std::string title_block_text();

}

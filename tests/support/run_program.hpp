#pragma once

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
    std::vector<std::string> environment; // extra NAME=VALUE entries
    std::optional<long> file_size_limit;  // RLIMIT_FSIZE in bytes; SIGXFSZ is ignored
    std::string input;                    // standard input (a pipe)
};

// Runs a program in `dir` with standard input, output and error redirected
// (so it never sees a terminal) and waits for it.
RunResult run_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
    const RunOptions& options = {});

// build/kavusers, as CMake built it for this test binary.
RunResult run_kavusers(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});

// The final screen text of the common start: title block and the empty row 3.
std::string title_block_text();

}

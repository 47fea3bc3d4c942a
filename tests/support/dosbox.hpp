#pragma once

#include "support/temp_dir.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The DOS programs of the test build run in DOSBox, headless: the test's
// directory is drive C: and the current directory, as a BBS directory is;
// the programs, the batch file and what it collects live on drive D:, so
// the test's directory holds nothing but what the programs leave there.
struct DosCommand {
    // A file of the DOS build, e.g. "KAVUSERS.EXE" or "test/KAVUSERS.EXE" (the
    // build with the test hooks), or an absolute path to one elsewhere; it
    // is run from drive D: under its file name (a batch file with CALL).
    std::string program;
    std::string tail;    // the command tail, as typed after the name
    // NAME=VALUE set for this command only. The screen dump and sound
    // recording files named here should lie on D:; only the test builds
    // make them.
    std::vector<std::string> environment;
    bool dump_screen = false;
    // More files of the DOS build to put on drive D: under another name (for a
    // batch file that calls them).
    std::vector<std::pair<std::string, std::string>> also = {};
};

struct DosResult {
    int errorlevel = -1;
    std::string out;    // standard output, redirected to a file
    // Video memory dumps (4000 bytes and the cursor), if asked for: the final
    // screen, and the screen at the program's exit (empty if it left none).
    std::string screen;
    std::string screen_at_exit;
};

// How deep the stack of a test build's run went, and the room the build
// reserves for it (both in bytes), as the program reported them at its exit.
struct DosStackDepth {
    int used = -1;     // -1: the run made no report
    int reserved = -1;
    std::string command; // the program and its tail
};

struct DosSession {
    bool ran = false; // DOSBox started and every command's errorlevel came back
    std::vector<DosResult> results;
    std::string log;  // DOSBox's own output, for a failure message
    std::shared_ptr<TempDir> drive_d; // removed with the last copy of the session
};

struct DosOptions {
    // Runs DOSBox as nobody (needs root): then a file that nobody may only
    // read is read-only in DOS too. The directory must be nobody's.
    bool as_nobody = false;
    // Drive C: on a disk of this many KiB (a private tmpfs, needs root):
    // the directory's files are copied onto it and back after the session.
    int disk_kib = 0;
};

// Empty when DOSBox and the DOS program of the test build are there; else why the
// DOS tests cannot run. KAVUSERS_REQUIRE_DOS in the environment names the
// programs (blank-separated) whose tests must fail instead of skipping:
// scripts/test names those the test build makes.
std::string dos_unavailable(const std::string& program);
bool dos_required(const std::string& program);

// One DOSBox start, the commands one after another.
DosSession run_in_dosbox(const std::string& dir, const std::vector<DosCommand>& commands,
    const DosOptions& options = {});

// The stack depths of the test builds' runs in this process since the last
// call, and forgets them. A run of a test build (a program under test/) that
// made no report is there with used -1.
std::vector<DosStackDepth> take_dos_stack_depths();

// A file the programs wrote on drive D: (upper-case name) during the session.
std::string dos_drive_d_file(const DosSession& session, const std::string& name);

// The dump's 80x25 characters as the final screen text of the Linux build:
// rows 1 to 24 in UTF-8 glyphs, trailing blanks cut, LF after each row,
// trailing empty rows left out.
std::string dump_screen_text(const std::string& dump);
// The dump's cursor, 1-based.
int dump_cursor_row(const std::string& dump);
int dump_cursor_column(const std::string& dump);

}

// Skips a DOS test where DOSBox or the DOS build is missing, unless CI asked
// for them; then it fails.
#define REQUIRE_DOS(program)                                                           \
    do {                                                                               \
        auto why_not = test_support::dos_unavailable(program);                        \
        if (!why_not.empty()) {                                                        \
            if (test_support::dos_required(program))                                   \
                FAIL() << why_not;                                                     \
            GTEST_SKIP() << why_not;                                                   \
        }                                                                              \
    } while (0)

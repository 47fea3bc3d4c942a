// A real error injected by strace into each file system call of an update
// run of the real binary in turn: the message, the exit status and the files.
#include "kavusers/panels.hpp"
#include "kavusers/run.hpp"
#include "support/strace.hpp"
#include "support/update_faults.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

using namespace test_support;

namespace {

// The opening of the directory for its lock: the first of the directory's
// openings, right after the marker is found.
bool opens_the_lock(const std::vector<FileCall>& calls, std::size_t i)
{
    auto opens_directory = [](const FileCall& call) { return call.syscall == "openat" && call.file == "."; };
    return opens_directory(calls[i]) && std::none_of(calls.begin(), calls.begin() + static_cast<long>(i), opens_directory);
}

// The answer to a failing call of the start-up or the change pass; the
// lock is the marker's.
Answer answer_to(const std::vector<FileCall>& calls, std::size_t i)
{
    auto const& call = calls[i];
    if (opens_the_lock(calls, i))
        return answer_before_rebuild("KAVUSERS.TMP", FileStep::Other);
    auto step = call.syscall == "openat" ? FileStep::Open : call.syscall == "pread64" ? FileStep::Read : FileStep::Other;
    return answer_before_rebuild(call.file, step);
}

// The deletion of USERS.TMP that begins the rebuild, and the lookup of the
// name before it when there is no USERS.TMP: a failure of any of them is the
// usual one and goes unseen.
bool deletes_missing_new_file(const std::vector<FileCall>& calls, std::size_t i)
{
    auto start = rebuild_start_index(calls);
    if (i < start)
        return false;
    for (std::size_t k = start + 1; k <= i; ++k) {
        if (calls[k].file != ".")
            return false;
    }
    return true;
}

// The removal of the old file that a swap of two names brought back under
// the temporary name (the swap, then the look at what came back).
bool removes_what_a_swap_brought_back(const std::vector<FileCall>& calls, std::size_t i)
{
    if (calls[i].syscall != "unlink")
        return false;
    while (i-- > 0 && calls[i].syscall == "newfstatat") { }
    return calls[i].syscall == "renameat2" && calls[i].line.find("RENAME_EXCHANGE") != std::string::npos;
}

}

TEST(UpdateFaultInjection, EveryFileSystemCallFailsWithTheRightMessageAndWholeFiles)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    int injected = 0, went_unnoticed = 0;
    inject_into_each_call(strace, "error=EIO", "call", [&](const InjectedRun& run) {
        auto const& [scene, reference, calls, i, rebuild_start, dir, result] = run;
        auto const& call = run.call();
        ++injected;
        auto stage = i < rebuild_start ? Stage::BeforeRebuild : Stage::Rebuild;

        // Calls whose failure the program may rightly pass over: an fstat
        // after an open, the close of the directory after its flush or
        // its reading, the lock (a file system without locks) and the
        // closing of the marker that releases it at the very end, the
        // write permission asked by name (the user file's comes from
        // its descriptor), the closing of the old user file, held to the
        // very end and only ever read (last named USERS.TMP once a swap
        // replaced it), the deletion of a USERS.TMP that is not there
        // (with the reading of the directory that looks for it in
        // another case), the start of a write-out (the flush after
        // it reports what went wrong), and the removal of an old file
        // after the replace, which a warning names.
        bool may_pass = call.syscall == "newfstatat" || (call.syscall == "close" && call.file == ".")
            || call.syscall == "flock" || (call.syscall == "close" && call.file == "KAVUSERS.TMP")
            || call.syscall == "faccessat2"
            || (call.syscall == "close" && call.line.find("USERS.BBS>(deleted)") != std::string::npos)
            || (call.syscall == "close" && call.line.find("USERS.TMP>(deleted)") != std::string::npos)
            || (deletes_missing_new_file(calls, i) && !scene.stale_new_file) || call.syscall == "sync_file_range"
            || removes_what_a_swap_brought_back(calls, i);
        // A run as root looks at who owns the directory before anything
        // else; one that cannot tell must not go on.
        if (i == 0 && call.syscall == "newfstatat" && call.file == ".") {
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.out,
                std::string(kavusers::title_line) + "\n" + std::string(kavusers::credit_line) + "\n\n\n"
                    + std::string(kavusers::owner_refused_message) + "\n");
            EXPECT_EQ(result.err,
                "kavusers: " + dir.path() + ": cannot tell who owns it: Input/output error (nothing was done)\n");
            EXPECT_EQ(broken_state(dir, scene, reference, Stage::BeforeRebuild), "");
            return;
        }
        auto message = shown_message(result.out);
        if (!message) {
            // A failed fstat only costs the warning that needs the size; a
            // failed lock is a warning of its own.
            if (call.syscall == "flock") {
                EXPECT_EQ(result.err,
                    "kavusers: KAVUSERS.TMP: cannot be locked (Input/output error); a second run at the same time "
                    "is not kept out\n"
                        + reference.warnings);
            } else if (removes_what_a_swap_brought_back(calls, i)) {
                EXPECT_EQ(result.err,
                    reference.warnings + "kavusers: " + call.file
                        + ": holds the file it replaced, which could not be removed; the next run removes it\n");
            } else if (call.syscall != "newfstatat" || !result.err.empty()) {
                EXPECT_EQ(result.err, reference.warnings);
            }
            EXPECT_TRUE(may_pass) << result.out;
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, reference.screen);
            EXPECT_EQ(dir.read("USERS.BBS"), reference.rebuilt);
            EXPECT_EQ(dir.read("USERS.BAC"), reference.changed);
            EXPECT_EQ(dir.exists("USERS.TMP"), removes_what_a_swap_brought_back(calls, i) && call.file == "USERS.TMP");
            ++went_unnoticed;
            return;
        }
        auto expected = stage == Stage::Rebuild ? rebuild_aborted_answer : answer_to(calls, i);
        EXPECT_EQ(*message, expected.message);
        EXPECT_EQ(result.status, expected.status);
        // The warnings of a clean run, if it got as far, then one line
        // naming a file of the failed call (for the directory, read to
        // find a name in any case, that name) and the system's reason
        // for the injected error.
        auto cause = result.err;
        if (cause.starts_with(reference.warnings))
            cause.erase(0, reference.warnings.size());
        EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << cause;
        auto subject_end = cause.find(": ", 10);
        ASSERT_TRUE(cause.starts_with("kavusers: ") && subject_end != std::string::npos) << cause;
        auto subject = cause.substr(10, subject_end - 10);
        EXPECT_TRUE(call.line.find("\"" + subject + "\"") != std::string::npos
            || call.line.find("/" + subject + ">") != std::string::npos || call.file == ".")
            << cause;
        // An lstat that fails reads as a name that is no regular file, a
        // failed test of write permission as a file that may not be
        // written; a USERS.TMP that could not be removed is found again
        // when the new one is made, and that is what ends the run.
        if (call.syscall == "unlink" && call.file == "USERS.TMP") {
            EXPECT_EQ(cause, "kavusers: USERS.TMP: File exists (the rebuild was aborted; USERS.BBS is as it was)\n");
        } else if (call.syscall == "faccessat2") {
            EXPECT_EQ(cause.substr(subject_end, 19), ": Permission denied") << cause;
        } else if (call.syscall != "newfstatat") {
            EXPECT_EQ(cause.substr(subject_end, 20), ": Input/output error") << cause;
        }
        EXPECT_EQ(broken_state(dir, scene, reference, stage), "");
        EXPECT_EQ(leftover_problem(dir, scene), "");
    });
    RecordProperty("calls_injected", injected);
    RecordProperty("failures_passed_over", went_unnoticed);
    std::cout << "[ injected ] " << injected << " file system calls, " << went_unnoticed << " rightly passed over\n";
}

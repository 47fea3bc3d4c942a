// A real error injected by strace into each file system call of an update
// run of the real binary in turn: the message, the exit status and the files.
#include "e2e/update_faults.hpp"
#include "kavusers/driver.hpp"

#include <gtest/gtest.h>
#include <iostream>

using namespace test_support;

namespace {

// The response to a failing call of the start-up or the change pass.
std::string message_before_rebuild(const FileCall& call)
{
    if (call.file == "KAVUSERS.TMP")
        return std::string(kavusers::refusal_message);
    if (call.file == "KAVUSERS.DAT" && call.syscall == "openat")
        return std::string(kavusers::refusal_message);
    if (call.file == "KAVUSERS.DAT" && call.syscall == "pread64")
        return std::string(kavusers::list_unreadable_message);
    if (call.file == "USERS.BBS" && call.syscall == "openat")
        return std::string(kavusers::not_found_message);
    return std::string(kavusers::update_aborted_message);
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

int status_for(const std::string& message)
{
    return message == kavusers::refusal_message || message == kavusers::list_unreadable_message ? 1 : 2;
}

}

TEST(UpdateFaultInjection, EveryFileSystemCallFailsWithTheRightMessageAndWholeFiles)
{
    SilentTones silent;
    auto strace = usable_strace();
    if (!strace)
        GTEST_SKIP() << "strace is not installed or may not trace programs here";
    int injected = 0, went_unnoticed = 0;
    for (auto const& [what, scene] : small_update_scenes()) {
        SCOPED_TRACE(what);
        auto reference = reference_run(scene);
        TempDir traced;
        scene.lay_out(traced);
        auto calls = trace_update(*strace, traced.path());
        auto rebuild_start = rebuild_start_index(calls);
        ASSERT_LT(rebuild_start, calls.size());

        for (std::size_t i = 0; i < calls.size(); ++i) {
            auto const& call = calls[i];
            SCOPED_TRACE("call " + std::to_string(i + 1) + " of " + std::to_string(calls.size()) + ": " + call.line);
            TempDir dir;
            scene.lay_out(dir);
            auto result = run_update_injected(*strace, dir.path(), call, "error=EIO");
            ++injected;
            auto stage = i < rebuild_start ? Stage::BeforeRebuild : Stage::Rebuild;

            // Calls whose failure the program may rightly pass over: an fstat
            // after an open, the close of the directory after its flush or
            // its reading, the lock (a file system without locks) and the
            // closing of the marker that releases it at the very end, the
            // write permission of a file other than the user file (never
            // asked for), and the deletion of a USERS.TMP that is not there
            // (with the reading of the directory that looks for it in
            // another case).
            bool may_pass = call.syscall == "newfstatat" || (call.syscall == "close" && call.file == ".")
                || call.syscall == "flock" || (call.syscall == "close" && call.file == "KAVUSERS.TMP")
                || (call.syscall == "faccessat2" && call.file != "USERS.BBS")
                || (deletes_missing_new_file(calls, i) && !scene.stale_new_file);
            auto message = shown_message(result.out);
            if (!message) {
                EXPECT_TRUE(may_pass) << result.out;
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(result.out, reference.screen);
                EXPECT_EQ(dir.read("USERS.BBS"), reference.rebuilt);
                EXPECT_EQ(dir.read("USERS.BAC"), reference.changed);
                EXPECT_FALSE(dir.exists("USERS.TMP"));
                ++went_unnoticed;
                continue;
            }
            auto expected = stage == Stage::Rebuild ? std::string(kavusers::rebuild_aborted_message) : message_before_rebuild(call);
            EXPECT_EQ(*message, expected);
            EXPECT_EQ(result.status, status_for(expected));
            EXPECT_EQ(broken_state(dir, scene, reference, stage), "");
            EXPECT_EQ(leftover_problem(dir, scene), "");
        }
    }
    RecordProperty("calls_injected", injected);
    RecordProperty("failures_passed_over", went_unnoticed);
    std::cout << "[ injected ] " << injected << " file system calls, " << went_unnoticed << " rightly passed over\n";
}

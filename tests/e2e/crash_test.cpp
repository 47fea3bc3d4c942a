// Update runs of the real binary killed part way: just before each of their
// file system calls in turn (strace), and at random moments on a large user
// file. After every kill the user file must be whole, and a rerun of the same
// update must finish the job.
#include "support/strace.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace test_support;

namespace {

const std::vector<std::string> files_after_success { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" };

// Starts `kavusers UPDATE` in `dir` with its output thrown away. The child
// does no more than async-signal-safe calls, so other threads may be running.
pid_t start_update(const std::string& dir)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Another worker's files, open in this process as it forked, would
        // be open in the run too: a user file held open by another program.
        ::close_range(3, ~0u, 0);
        ::execl(KAVUSERS_BINARY, KAVUSERS_BINARY, "UPDATE", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// What a rerun after any kill must reach; empty when it does.
std::string rerun_problem(const TempDir& dir, const UpdateReference& reference)
{
    auto status = wait_for(start_update(dir.path()));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the rerun failed";
    if (dir.read("USERS.BBS") != reference.rebuilt)
        return "the rerun did not reach the new user file";
    if (dir.names() != files_after_success)
        return "the rerun left other files behind";
    // A kill after the replace leaves the purged file to the rerun, which
    // then backs that up.
    auto bac = dir.read("USERS.BAC");
    if (bac != reference.changed && bac != reference.rebuilt)
        return "the rerun's backup is neither the changed nor the new file";
    return {};
}

}

TEST(UpdateCrash, KilledBeforeEachFileSystemCallLeavesWholeFilesAndARerunFinishes)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    int crash_points = 0;
    inject_into_each_call(strace, "error=EIO:signal=SIGKILL", "killed before call", [&](const InjectedRun& run) {
        ASSERT_EQ(run.result.signal, SIGKILL) << run.result.out << run.result.err;
        ++crash_points;
        auto stage = run.index <= run.rebuild_start ? Stage::BeforeRebuild : Stage::Rebuild;
        EXPECT_EQ(broken_state(run.dir, run.scene, run.reference, stage), "");
        EXPECT_EQ(rerun_problem(run.dir, run.reference), "");
    });
    RecordProperty("crash_points", crash_points);
    std::cout << "[ crashes  ] killed before each of " << crash_points << " file system calls\n";
}

namespace {

// Some thousands of users, some already at 0, and a change list of 200 entries
// that raises some, lowers some and drops some.
UpdateScene large_scene()
{
    std::vector<kavusers::UserRecord> users;
    std::string change_list;
    for (int i = 0; i < 4000; ++i) {
        auto name = "USER " + std::to_string(i);
        users.push_back(User(name).password("pw").security(i % 7 == 0 ? 0 : 10 + i % 50).fill_unused());
        if (i % 20 == 3)
            change_list += "USER_" + std::to_string(i) + "," + (i % 40 == 3 ? "0" : std::to_string(i % 1000)) + "\r\n";
    }
    return { user_file(users), change_list, "OLD BACKUP", std::nullopt, std::nullopt };
}

// Where a kill landed, judged by what it left.
std::string landing(const TempDir& dir, const UpdateScene& scene, const UpdateReference& reference)
{
    auto bbs = dir.read("USERS.BBS");
    bool copy = dir.exists("USERS.BA~"), new_file = dir.exists("USERS.TMP");
    // The swaps that replace USERS.BAC and USERS.BBS bring the old files
    // back under the temporary names until they are removed.
    if (bbs == reference.rebuilt)
        return dir.exists("KAVUSERS.TMP") && (!new_file || dir.read("USERS.TMP") == scene.users)
                && dir.read("USERS.BAC") == reference.changed
            ? "after the replace"
            : "?";
    if (bbs != scene.users)
        return "?";
    if (dir.read("USERS.BAC") == reference.changed)
        return new_file && (!copy || dir.read("USERS.BA~") == scene.old_backup) ? "between backup and replace" : "?";
    if (new_file)
        return copy ? "writing USERS.TMP" : "?";
    return copy ? "in the change pass" : "before any change";}

}

TEST(UpdateCrash, KilledAtRandomMomentsOnALargeUserFileLeavesWholeFilesAndARerunFinishes)
{
    SilentTones silent;
    auto scene = large_scene();
    auto reference = reference_run(scene);
    ASSERT_EQ(reference.rebuilt, purged(reference.changed));
    ASSERT_NE(reference.changed, scene.users);
    TempDir timed;
    scene.lay_out(timed);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_update(timed.path())), 0);
    auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();

    // Each kill costs up to two runs; several at once keep the test short.
    constexpr int kills = 300;
    unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    std::atomic<int> next { 0 };
    std::mutex lock;
    std::map<std::string, int> landings;
    std::vector<std::string> problems;
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<long> delay_us(0, run_us);
        for (int k = next++; k < kills; k = next++) {
            auto delay = delay_us(random);
            TempDir dir;
            scene.lay_out(dir);
            auto pid = start_update(dir.path());
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(pid, SIGKILL);
            auto status = wait_for(pid);
            auto where = WIFSIGNALED(status) ? landing(dir, scene, reference) : "after the end";
            auto problem = broken_state(dir, scene, reference, Stage::Unknown);
            if (problem.empty())
                problem = rerun_problem(dir, reference);
            std::lock_guard guard(lock);
            ++landings[where];
            if (!problem.empty())
                problems.push_back("kill " + std::to_string(k + 1) + " after " + std::to_string(delay) + " us, " + where + ": " + problem);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(worker, 20261222 + w);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(problems, std::vector<std::string> {});
    EXPECT_EQ(landings.count("?"), 0u);
    std::cout << "[ crashes  ] " << kills << " random kills within a run of " << run_us << " us:";
    for (auto const& [where, count] : landings)
        std::cout << " " << count << " " << where << ";";
    std::cout << "\n";
}

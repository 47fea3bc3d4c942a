// A stop in a directory of a million entries, timed on the real clock from
// the signal to the run's end.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

// A directory of a million entries, cheap to make and to throw away: hard
// links to a few empty files, on a file system of memory in a mount
// namespace of this test's own, whose every link counts as an inode (so
// none are counted).
class CrowdedDirectory {
public:
    static constexpr int entries = 1000000;

    CrowdedDirectory()
    {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64m,nr_inodes=0") != 0) {
            m_skipped = std::string("cannot mount a file system of its own here: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        std::string source;
        for (int i = 0; i < entries; ++i) {
            // Far below any file system's limit of links to one file.
            if (i % 50000 == 0) {
                source = m_dir.file("s" + std::to_string(i / 50000));
                m_dir.write(source.substr(source.rfind('/') + 1), "");
            }
            auto name = m_dir.file("e" + std::to_string(i));
            if (::link(source.c_str(), name.c_str()) != 0)
                throw std::runtime_error("cannot link " + name + ": " + std::strerror(errno));
        }
    }
    ~CrowdedDirectory()
    {
        if (m_mounted)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }

    const TempDir& dir() const { return m_dir; }
    const std::string& skipped() const { return m_skipped; }

private:
    TempDir m_dir;
    std::string m_skipped;
    bool m_mounted = false;
};

}

// The lookups of names not there as written read all of a million entries,
// a good part of a second each, and in a board whose names are in lower
// case every lookup does: a stop ends the run within 100 ms wherever it
// comes before the replace, from the signal to the run's end, and the files
// are as they were.
TEST(Interruption, AStopEndsTheRunAtOnceInADirectoryOfAMillionEntries)
{
    SilentTones silent;
    CrowdedDirectory crowded;
    if (!crowded.skipped().empty())
        GTEST_SKIP() << crowded.skipped();
    auto const& dir = crowded.dir();
    auto users = user_file({ User("ANNE").security(20), User("BOB").security(30) });
    struct Board {
        const char* what;
        const char* word;
        bool lower_case;
    } const boards[] = {
        { "UPDATE", "UPDATE", false },
        { "READ", "READ", false },
        { "UPDATE in lower case", "UPDATE", true },
    };
    int signalled = 0;
    auto longest = 0ms;
    for (auto const& board : boards) {
        auto name = [&](std::string name) {
            if (board.lower_case)
                std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(c); });
            return name;
        };
        for (auto delay : { 30ms, 150ms, 300ms, 500ms, 800ms, 1200ms }) {
            SCOPED_TRACE(std::string(board.what) + ", the signal after " + std::to_string(delay.count()) + " ms");
            // What an earlier run left, in either case, goes.
            for (auto left : { "KAVUSERS.TMP", "USERS.BBS", "KAVUSERS.DAT", "USERS.BAC", "kavusers.tmp", "users.bbs",
                     "kavusers.dat", "users.bac" })
                std::filesystem::remove(dir.file(left));
            dir.write(name("KAVUSERS.TMP"), "");
            dir.write(name("USERS.BBS"), users);
            dir.write(name("KAVUSERS.DAT"), "BOB,0\r\n");
            auto run = start_kavusers(dir.path(), { board.word });
            std::this_thread::sleep_for(delay);
            auto signalled_at = std::chrono::steady_clock::now();
            ::kill(run.pid, SIGTERM);
            auto result = finish_program(run);
            auto took = std::chrono::steady_clock::now() - signalled_at;
            // Ended before the signal, or past its last point to stop.
            if (result.signal != SIGTERM || result.err.find("came too late") != std::string::npos) {
                continue;
            }
            ++signalled;
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(took));
            EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            EXPECT_EQ(dir.read(name("USERS.BBS")), users);
            for (auto temporary : { "USERS.BA~", "USERS.TMP", "KAVUSERS.DA~" })
                EXPECT_FALSE(dir.exists(name(temporary))) << temporary << " left behind";
            if (std::string(board.word) == "UPDATE") {
                EXPECT_EQ(dir.read(name("KAVUSERS.DAT")), "BOB,0\r\n");
            }
        }
    }
    EXPECT_GE(signalled, 9) << "too few runs were still working when the signal came";
    std::cout << "[ stopped  ] " << signalled << " runs among a million entries, the slowest " << longest.count()
              << " ms after the signal\n";
}

// The instant a run puts its new file in place, and a BBS node that holds
// USERS.BBS open: what another program does to the names the run replaces,
// held by strace at the swap that replaces them, is never lost; a user file
// open in another program is never replaced under it.
#include "e2e/replace_instant.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef KAVUSERS_BINARY

using namespace test_support;
using namespace replace_instant;
using namespace std::chrono_literals;

namespace {

std::string node_users()
{
    return users() + user_file({ User("NEWUSER").security(50) });
}

std::string cause(const char* name, const char* word)
{
    return std::string("kavusers: ") + name
        + " was changed by another program during the run and was not replaced; run " + word + " again";
}

// kavusers `word` under strace, held as `injection` says at the first of
// `calls` on `held` (by its name or its path in `dir`).
StartedProgram start_held(const std::string& strace, const TempDir& dir, const char* word, const std::string& held,
    const std::string& calls, const std::string& injection)
{
    return start_program(strace, dir.path(),
        strace_kavusers("/dev/null", { "-P", held, "-P", dir.file(held), "-e", "trace=" + calls, "-e", injection },
            { word }));
}

}

// Held at the swap that puts the new file in place, after every look the run
// takes before it: another program renames its own file over the name, appends
// to it, or puts another file in the run's new file's place. What it did is
// kept, and the run says it replaced nothing.
TEST(ReplaceInstant, WhatAnotherProgramDoesAtTheSwapIsKeptAndTheRunSaysSo)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    std::string exported;
    {
        TempDir reference;
        lay_out(reference);
        ASSERT_EQ(run_kavusers(reference.path(), { "READ" }).status, 0);
        exported = reference.read("KAVUSERS.DAT");
    }
    struct Case {
        const char* what;
        const char* word;
        const char* held_file; // the new file whose swap is held
        std::function<bool(const TempDir&)> reached;
        std::function<void(const TempDir&)> act;
        std::string cause;
        std::map<std::string, std::string> files; // afterwards
    } const cases[] = {
        { "a node's own rename over USERS.BBS, with one more user", "UPDATE", "USERS.TMP",
            [](const TempDir& dir) { return dir.read("USERS.BAC") != "OLD BACKUP"; },
            [](const TempDir& dir) {
                dir.write("NODE.NEW", node_users());
                std::filesystem::rename(dir.file("NODE.NEW"), dir.file("USERS.BBS"));
            },
            cause("USERS.BBS", "UPDATE"), {} },
        { "a tracker's append to KAVUSERS.DAT", "READ", "KAVUSERS.DA~",
            [&](const TempDir& dir) { return dir.exists("KAVUSERS.DA~") && dir.read("KAVUSERS.DA~") == exported; },
            [](const TempDir& dir) {
                int fd = ::open(dir.file("KAVUSERS.DAT").c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "DORA,10\r\n", 9), 9);
                ::close(fd);
            },
            cause("KAVUSERS.DAT", "READ"),
            { { "KAVUSERS.DAT", "ANNE,25\r\nDORA,10\r\n" }, { "KAVUSERS.TMP", "" }, { "USERS.BAC", "OLD BACKUP" },
                { "USERS.BBS", users() } } },
        { "another file put in KAVUSERS.DA~'s place", "READ", "KAVUSERS.DA~",
            [&](const TempDir& dir) { return dir.exists("KAVUSERS.DA~") && dir.read("KAVUSERS.DA~") == exported; },
            [](const TempDir& dir) {
                dir.write("OTHER", "NOT AN EXPORT");
                std::filesystem::rename(dir.file("OTHER"), dir.file("KAVUSERS.DA~"));
            },
            // What the swap put in place is another program's file, which
            // no look can tell from one put there just after the swap: it
            // stays, and the name it took is the one named.
            cause("KAVUSERS.DAT", "READ"),
            { { "KAVUSERS.DAT", "NOT AN EXPORT" }, { "KAVUSERS.TMP", "" }, { "USERS.BAC", "OLD BACKUP" },
                { "USERS.BBS", users() } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        lay_out(dir);
        auto run = start_held(strace, dir, c.word, c.held_file, "renameat2", "inject=renameat2:delay_enter=3000000:when=1");
        ASSERT_TRUE(wait_until([&] { return c.reached(dir); }, 30s, 1ms));
        // Past the last look, inside the swap's delay.
        std::this_thread::sleep_for(1s);
        c.act(dir);
        auto result = finish_program(run);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find(c.cause + " ("), std::string::npos) << result.err;
        if (c.files.empty()) {
            EXPECT_EQ(dir.read("USERS.BBS"), node_users());
            EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
        } else {
            EXPECT_TRUE(dir.files() == c.files);
        }
    }
}

// Held just after the swap, before the run looks at what it put in place:
// another program's own rename over the name (a node's new user file, a
// tracker's new change list) stays where that program put it, the file the
// swap took out goes, and the run says it replaced nothing.
TEST(ReplaceInstant, WhatAnotherProgramPutsInPlaceJustAfterTheSwapStays)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    struct Case {
        const char* word;
        const char* held_file;
        const char* name; // the name the swap gave the run's file
        std::string before; // what the name held before the swap
        std::string own; // what the other program puts there
    } const cases[] = {
        { "UPDATE", "USERS.TMP", "USERS.BBS", users(), node_users() },
        { "READ", "KAVUSERS.DA~", "KAVUSERS.DAT", "ANNE,25\r\n", "TRACKER,10\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lay_out(dir);
        auto run = start_held(strace, dir, c.word, c.held_file, "renameat2", "inject=renameat2:delay_exit=3000000:when=1");
        // The old file has the run's file's name: the swap is done. (Not
        // read at the name itself: an open of the user file there before
        // the swap would make the run refuse it as held open.)
        ASSERT_TRUE(
            wait_until([&] { return dir.exists(c.held_file) && dir.read(c.held_file) == c.before; }, 30s, 1ms));
        dir.write("OWN.NEW", c.own);
        std::filesystem::rename(dir.file("OWN.NEW"), dir.file(c.name));
        auto result = finish_program(run);
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_NE(result.err.find(cause(c.name, c.word) + " ("), std::string::npos) << result.err;
        EXPECT_EQ(dir.read(c.name), c.own);
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
    }
}

// Another program that removes the old file the swap took out, just after
// the swap or just before the run removes it itself, takes nothing from the
// replace: the run's file is in place, and the run says so.
TEST(ReplaceInstant, AnOldFileRemovedByAnotherProgramAfterTheSwapLeavesTheReplaceDone)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    struct Case {
        const char* word;
        const char* held_file; // the run's file, and then the old one's name
        const char* name;
        const char* injection;
    } const cases[] = {
        { "UPDATE", "USERS.TMP", "USERS.BBS", "inject=renameat2:delay_exit=2000000:when=1" },
        { "UPDATE", "USERS.TMP", "USERS.BBS", "inject=unlink:delay_enter=2000000:when=1" },
        { "READ", "KAVUSERS.DA~", "KAVUSERS.DAT", "inject=renameat2:delay_exit=2000000:when=1" },
        { "READ", "KAVUSERS.DA~", "KAVUSERS.DAT", "inject=unlink:delay_enter=2000000:when=1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.injection);
        std::map<std::string, std::string> alone;
        {
            TempDir reference;
            lay_out(reference);
            ASSERT_EQ(run_kavusers(reference.path(), { c.word }).status, 0);
            alone = reference.files();
        }
        TempDir dir;
        lay_out(dir);
        auto before = dir.read(c.name);
        auto run = start_held(strace, dir, c.word, c.held_file, "renameat2,unlink", c.injection);
        // Swapped, seen at the old file's new name as above.
        ASSERT_TRUE(wait_until([&] { return dir.exists(c.held_file) && dir.read(c.held_file) == before; }, 30s, 1ms));
        std::this_thread::sleep_for(200ms);
        std::filesystem::remove(dir.file(c.held_file));
        auto result = finish_program(run);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(dir.files() == alone);
    }
}

// A node that opens USERS.BBS while an update works and holds it over the
// replace would write its caller's record into the old file: nothing is
// replaced, and what the node writes later lands in USERS.BBS.
TEST(ReplaceInstant, AUserFileANodeOpensDuringTheUpdateIsNotReplaced)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    lay_out(dir);
    auto run = start_held(strace, dir, "UPDATE", "USERS.TMP", "openat", "inject=openat:delay_exit=1000000:when=1");
    ASSERT_TRUE(wait_until([&] { return dir.exists("USERS.TMP"); }, 30s, 1ms));
    Held node(dir.file("USERS.BBS"));
    ASSERT_GE(node.fd, 0);
    auto result = finish_program(run);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.out.find("Error Occured During REBUILD of USERS.BBS - Aborted."), std::string::npos);
    EXPECT_EQ(result.err,
        "kavusers: USERS.BBS was opened by another program during the run (a BBS node?) and was not replaced; run "
        "UPDATE when the board is quiet (the rebuild was aborted; USERS.BBS is as it was)\n");
    EXPECT_EQ(dir.read("USERS.BBS"), users());
    EXPECT_EQ(dir.read("USERS.BAC"), "OLD BACKUP");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
    ASSERT_EQ(::pwrite(node.fd, "ROB", 3, 184 + 1), 3);
    EXPECT_EQ(dir.read("USERS.BBS").substr(184 + 1, 3), "ROB");
}

// A node that opens USERS.BBS in the instant the run holds its lease to ask
// whether any other program has the file open: the open waits for the
// instant to pass, the kernel's note to the run (SIGIO) ends no run, and the
// node, which has the file open from then on, loses nothing.
TEST(ReplaceInstant, ANodeThatOpensTheUserFileWhileTheRunAsksEndsNoRun)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    lay_out(dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("USERS.BBS").c_str(), &st), 0);
    // The first lease, held for a second before the run hears it was granted.
    auto run = start_held(strace, dir, "UPDATE", "USERS.BBS", "fcntl", "inject=fcntl:delay_exit=1000000:when=3");
    auto inode = ":" + std::to_string(st.st_ino) + " ";
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos)
                    return true;
            }
            return false;
        },
        30s, 1ms));
    Held node(dir.file("USERS.BBS"));
    ASSERT_GE(node.fd, 0);
    auto result = finish_program(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("USERS.BBS was opened by another program during the run"), std::string::npos) << result.err;
    EXPECT_EQ(dir.read("USERS.BBS"), users());
    ASSERT_EQ(::pwrite(node.fd, "ROB", 3, 184 + 1), 3);
    EXPECT_EQ(dir.read("USERS.BBS").substr(184 + 1, 3), "ROB");
}

#endif

// Other programs at work in the BBS directory while a run works: a node that
// writes the user file, links and held descriptors at the names the run
// writes, files that swap under it, huge sparse inputs. strace holds the run
// at a chosen call (delay_enter / delay_exit), so that each race lands where
// it means to instead of once in a while.
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef KAVUSERS_BINARY

using namespace test_support;
using namespace std::chrono_literals;

namespace {

const std::string changed_cause
    = "USERS.BBS was changed by another program during the run and was not replaced; run UPDATE again";
const std::string late_write_warning = "kavusers: USERS.BBS: another program wrote to it while it was being "
                                       "replaced; what it wrote is not in the new USERS.BBS\n";

std::string users()
{
    return user_file({ User("ANNE").security(20), User("BOB").security(30), User("CARL").security(40) });
}

// A run of `word` held by strace for `delay` at the first `syscall` that
// names `file` (entering it, or on its way out), started and not waited for.
StartedProgram start_held(const std::string& strace, const TempDir& dir, const std::string& word,
    const std::string& syscall, const std::string& file, const std::string& delay)
{
    return start_program(strace, dir.path(),
        strace_kavusers("/dev/null", { "-P", file, "-P", dir.file(file), "-e", "inject=" + syscall + ":" + delay + ":when=1" },
            { word }));
}

void write_at(const std::string& path, off_t offset, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::uint64_t stored_bytes(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The secret the swapped names would leak: a root-only file outside the directory.
struct Secret {
    TempDir outside;
    std::string path = outside.file("shadow");
    std::string bytes = std::string(1, '\x20') + std::string(400, 'S') + "root:$6$secret";
    Secret()
    {
        outside.write("shadow", bytes);
        ::chmod(path.c_str(), 0600);
    }
    bool in(const TempDir& dir) const
    {
        for (auto const& name : dir.names()) {
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file(name)))
                && dir.read(name).find("root:$6$secret") != std::string::npos)
                return true;
        }
        return false;
    }
};

}

// A node writes USERS.BBS while an update works: whatever the moment, the
// write is in USERS.BBS afterwards and the run says it was not replaced,
// also when the write lands between the last look and the swap of names.
TEST(ForeignWrites, AWriteToTheUserFileDuringAnUpdateIsNeverLostUnsaid)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    auto const appended = std::string(user_file({ User("NEWUSER").security(50) }));
    struct Write {
        const char* what;
        std::function<void(const TempDir&)> make;
        std::function<bool(const std::string&)> in;
    } const writes[] = {
        { "a record rewritten in place", [](const TempDir& dir) { write_at(dir.file("USERS.BBS"), 184 + 1, "ROB"); },
            [](const std::string& file) { return file.substr(184 + 1, 3) == "ROB"; } },
        { "a user appended",
            [&](const TempDir& dir) { write_at(dir.file("USERS.BBS"), static_cast<off_t>(users().size()), appended); },
            [](const std::string& file) { return file.find("NEWUSER") != std::string::npos; } },
    };
    enum class Outcome { NotReplaced, BackupNewNotReplaced };
    struct Moment {
        const char* what;
        const char* syscall;
        const char* file;
        const char* delay;
        std::function<bool(const TempDir&)> reached;
        Outcome outcome;
    } const moments[] = {
        { "once USERS.BA~ exists", "openat", "USERS.BA~", "delay_exit=1000000",
            [](const TempDir& dir) { return dir.exists("USERS.BA~"); }, Outcome::NotReplaced },
        { "once USERS.TMP exists", "openat", "USERS.TMP", "delay_exit=1000000",
            [](const TempDir& dir) { return dir.exists("USERS.TMP"); }, Outcome::NotReplaced },
        { "once USERS.BAC is the new backup", "renameat2", "USERS.BA~", "delay_exit=1000000",
            [](const TempDir& dir) { return dir.read("USERS.BAC") != "OLD BACKUP"; }, Outcome::BackupNewNotReplaced },
        { "during the swap that replaces USERS.BBS", "renameat2", "USERS.TMP", "delay_enter=3000000",
            [](const TempDir& dir) {
                if (dir.read("USERS.BAC") == "OLD BACKUP")
                    return false;
                // Past the last look, inside the swap's delay.
                std::this_thread::sleep_for(1s);
                return true;
            },
            Outcome::BackupNewNotReplaced },
    };
    for (auto const& moment : moments) {
        for (auto const& write : writes) {
            SCOPED_TRACE(std::string(write.what) + " " + moment.what);
            TempDir dir;
            dir.write("KAVUSERS.TMP", "");
            dir.write("USERS.BBS", users());
            dir.write("USERS.BAC", "OLD BACKUP");
            dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
            auto run = start_held(strace, dir, "UPDATE", moment.syscall, moment.file, moment.delay);
            ASSERT_TRUE(wait_until([&] { return moment.reached(dir); }, 30s, 1ms));
            write.make(dir);
            auto result = finish_program(run);
            EXPECT_EQ(result.status, 2);
            EXPECT_NE(result.out.find("Error Occured During REBUILD of USERS.BBS - Aborted."), std::string::npos);
            EXPECT_NE(result.err.find(changed_cause), std::string::npos) << result.err;
            EXPECT_TRUE(write.in(dir.read("USERS.BBS")));
            EXPECT_EQ(dir.read("USERS.BAC") == "OLD BACKUP", moment.outcome == Outcome::NotReplaced);
            EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
        }
    }
}

// A node that opens USERS.BBS after the run's last look, within the swap
// that replaces it, and writes through it once the swap was looked at: what
// it wrote went into the old file, and the run says so.
TEST(ForeignWrites, AWriteThroughAFileOpenedAfterTheLastLookIsNamed)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users());
    dir.write("USERS.BAC", "OLD BACKUP");
    dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
    // Held at the swap, and again at the removal of the old file after it.
    auto run = start_program(strace, dir.path(),
        strace_kavusers("/dev/null",
            { "-P", "USERS.TMP", "-P", dir.file("USERS.TMP"), "-e", "trace=renameat2,unlink", "-e",
                "inject=renameat2:delay_enter=2000000:when=1", "-e", "inject=unlink:delay_enter=2000000:when=1" },
            { "UPDATE" }));
    ASSERT_TRUE(wait_until([&] { return dir.read("USERS.BAC") != "OLD BACKUP"; }, 30s, 1ms));
    std::this_thread::sleep_for(500ms);
    int node = ::open(dir.file("USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(node, 0);
    ASSERT_TRUE(wait_until([&] { return dir.read("USERS.BBS") != users(); }, 30s, 1ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(::pwrite(node, "ROB", 3, 184 + 1), 3);
    ::close(node);
    auto result = finish_program(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, late_write_warning);
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
}

// Two races held where they need to be: USERS.BBS a link
// to a secret while it is read and put back afterwards; USERS.BA~ swapped for
// a link to it between the change pass and the rebuild. The secret reaches
// no file of the directory, and the copy made of it is no one's but its owner's.
TEST(ForeignWrites, NamesSwappedDuringAnUpdateNeverPutASecretIntoTheBackupOrTheUserFile)
{
    SilentTones silent;
    REQUIRE_STRACE(strace);
    struct Case {
        const char* what;
        const char* syscall;
        const char* file;
        std::function<void(const TempDir&, const Secret&)> before;
        std::function<void(const TempDir&, const Secret&)> during;
    } const cases[] = {
        { "USERS.BBS a link to the secret while it is read", "openat", "USERS.BA~",
            [](const TempDir& dir, const Secret& secret) {
                std::filesystem::remove(dir.file("USERS.BBS"));
                std::filesystem::create_symlink(secret.path, dir.file("USERS.BBS"));
            },
            [](const TempDir& dir, const Secret&) {
                struct stat st {};
                ASSERT_EQ(::stat(dir.file("USERS.BA~").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret's copy is as closed as the secret";
                dir.write("REAL.BBS", users());
                std::filesystem::rename(dir.file("REAL.BBS"), dir.file("USERS.BBS"));
            } },
        { "USERS.BA~ swapped for a link to the secret", "openat", "USERS.TMP", {},
            [](const TempDir& dir, const Secret& secret) {
                std::filesystem::create_symlink(secret.path, dir.file("LINK"));
                std::filesystem::rename(dir.file("LINK"), dir.file("USERS.BA~"));
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Secret secret;
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users());
        ::chmod(dir.file("USERS.BBS").c_str(), 0644);
        dir.write("USERS.BAC", "OLD BACKUP");
        dir.write("KAVUSERS.DAT", "ANNE,25\r\n");
        if (c.before)
            c.before(dir, secret);
        auto run = start_held(strace, dir, "UPDATE", c.syscall, c.file, "delay_exit=1000000");
        ASSERT_TRUE(wait_until([&] { return dir.exists(c.file); }, 30s, 1ms));
        c.during(dir, secret);
        auto result = finish_program(run);
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE(result.err.find("was changed by another program during the run and was not replaced"), std::string::npos)
            << result.err;
        EXPECT_FALSE(secret.in(dir));
        EXPECT_EQ(dir.read("USERS.BAC"), "OLD BACKUP");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("USERS.BAC"))));
        EXPECT_EQ(secret.outside.read("shadow"), secret.bytes);
    }
}

// Huge sparse files cost the run nothing it cannot stop: the terabyte hole of
// a change list is skipped, not read; a list that takes long to read all the
// same ends at SIGTERM within a second; and the 100 GB of holes past a user
// list stay holes in the backup and the new user file.
TEST(ForeignWrites, HugeSparseFilesStopAtOnceAndKeepTheirHoles)
{
    SilentTones silent;
    {
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users());
        dir.write("KAVUSERS.DAT", "BOB,31\r\n");
        std::filesystem::resize_file(dir.file("KAVUSERS.DAT"), 1ull << 40);
        write_at(dir.file("KAVUSERS.DAT"), 1ll << 40, "CARL,41\r\n");
        RunOptions options;
        options.time_limit_seconds = 60; // reading the hole would take most of an hour
        auto result = run_kavusers(dir.path(), { "UPDATE" }, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(dir.read("USERS.BBS"),
            user_file({ User("ANNE").security(20), User("BOB").security(31), User("CARL").security(41) }));
    }
    {
        REQUIRE_STRACE(strace);
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users());
        // Stored blanks, each read of them held a tenth of a second: some 25
        // seconds of reading.
        dir.write("KAVUSERS.DAT", std::string(1u << 20, ' '));
        auto run = start_program(strace, dir.path(),
            strace_kavusers("/dev/null",
                { "-P", dir.file("KAVUSERS.DAT"), "-e", "trace=pread64", "-e", "inject=pread64:delay_exit=100000" },
                { "UPDATE" }));
        std::this_thread::sleep_for(1s);
        // The run is strace's child.
        std::ifstream children("/proc/" + std::to_string(run.pid) + "/task/" + std::to_string(run.pid) + "/children");
        pid_t kavusers = 0;
        ASSERT_TRUE(children >> kavusers);
        auto signalled = std::chrono::steady_clock::now();
        ::kill(kavusers, SIGTERM);
        auto result = finish_program(run);
        auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(result.signal, SIGTERM) << result.status << result.err;
        EXPECT_LT(took, 1s);
        EXPECT_EQ(dir.read("USERS.BBS"), users());
    }
    {
        constexpr std::uint64_t size = 100ull << 30;
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users());
        std::filesystem::resize_file(dir.file("USERS.BBS"), size);
        // Data far out in the tail, which must arrive where it was.
        write_at(dir.file("USERS.BBS"), static_cast<off_t>(size / 2), "TAIL DATA");
        dir.write("KAVUSERS.DAT", "ANNE,0\r\n");
        auto started = std::chrono::steady_clock::now();
        auto result = run_kavusers(dir.path(), { "UPDATE" });
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_LT(took, 30s);
        // ANNE went: every byte of the tail is one record nearer the start.
        EXPECT_EQ(std::filesystem::file_size(dir.file("USERS.BBS")), size - 184);
        EXPECT_EQ(std::filesystem::file_size(dir.file("USERS.BAC")), size);
        for (auto name : { "USERS.BBS", "USERS.BAC" })
            EXPECT_LT(stored_bytes(dir.file(name)), 16u << 20) << name;
        int fd = ::open(dir.file("USERS.BBS").c_str(), O_RDONLY);
        char tail[9] {};
        EXPECT_EQ(::pread(fd, tail, sizeof tail, static_cast<off_t>(size / 2 - 184)), 9);
        ::close(fd);
        EXPECT_EQ(std::string(tail, 9), "TAIL DATA");
    }
}

#endif

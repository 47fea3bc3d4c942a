// The error trap's answers that the real binary cannot easily be driven into:
// a failure while a failure is being answered.
#include "kavusers/driver.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;

TEST(ErrorTrap, FailureWhileAnsweringOneEndsTheRunWithADiagnostic)
{
    for (bool console : { false, true }) {
        SCOPED_TRACE(console ? "console" : "redirected");
        TempDir dir;
        auto users = user_file({ User("ONLY").security(1) });
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        // The exchange file cannot be created: the export failure is answered
        // with its message, and closing the user file at the end fails too.
        std::filesystem::create_directory(dir.file("KAVUSERS.DAT"));
        ChangeDirectory cd(dir.path());
        FakePlatform fake(std::make_unique<FaultyFiles>(FaultyFiles::Fault { Op::close, 1, EIO, "USERS.BBS" }), console);
        auto platform = fake.platform();
        EXPECT_EQ(kavusers::run_kavusers(platform, "READ"), kavusers::ExitStatus::Failed);
        EXPECT_EQ(fake.terminal.row(5), "The CORVANE USERS.BBS File was not found!");
        EXPECT_EQ(fake.terminal.row(6), "Device I/O error (injected close USERS.BBS) in line 20");
        EXPECT_EQ(fake.terminal.row(7), console ? "Hit any key to return to system" : "");
        EXPECT_EQ(fake.keyboard.keys_waited, console ? 1 : 0);
        EXPECT_EQ(fake.terminal.exact_frames(), console ? 1 : 0);
        EXPECT_TRUE(fake.terminal.finished());
        EXPECT_EQ(fake.speaker.finish_calls, 1);
        EXPECT_EQ(dir.read("USERS.BBS"), users);
    }
}

TEST(ErrorTrap, CommandWordIsTheTailWithoutLeadingBlanksInUpperCase)
{
    struct Case {
        const char* tail;
        const char* word;
    } const cases[] = {
        { "read", "READ" }, { "  UpDate", "UPDATE" }, { "READ ", "READ " }, { "\tREAD", "\tREAD" },
        { "read\rjunk", "READ" }, { "", "" }, { "   ", "" }, { "r\xe4", "R\xe4" },
    };
    for (auto const& c : cases) {
        kavusers::CommandWordBuffer buffer;
        EXPECT_EQ(kavusers::command_word(c.tail, buffer), c.word) << c.tail;
    }
}

namespace {

struct StoppedRun {
    kavusers::ExitStatus status;
    std::string screen;
    bool stopped; // the request came while the run could still stop
    int speaker_finishes;
};

// A run asked to stop at its check number `check` (from 0), or never.
StoppedRun run_stopped_at(const TempDir& dir, std::string_view word, int check)
{
    ChangeDirectory cd(dir.path());
    FakePlatform fake;
    fake.interrupts.checks_before_request = check;
    auto platform = fake.platform();
    auto status = kavusers::run_kavusers(platform, word);
    auto screen = fake.terminal.text();
    bool stopped = screen.find("\nInterrupted - ") != std::string::npos;
    return { status, screen, stopped, fake.speaker.finish_calls };
}

}

TEST(Interruption, EveryStopOfAnExportLeavesTheLinesWrittenSoFarAndSaysSo)
{
    auto users = user_file({ User("ANNE").security(1), User("BOB").security(2), User("CARL").security(3) });
    TempDir whole_dir;
    whole_dir.write("KAVUSERS.TMP", "");
    whole_dir.write("USERS.BBS", users);
    ASSERT_EQ(run_stopped_at(whole_dir, "READ", -1).status, kavusers::ExitStatus::Done);
    auto const whole = whole_dir.read("KAVUSERS.DAT");

    int stops = 0;
    for (int check = 0;; ++check) {
        SCOPED_TRACE("stopped at check " + std::to_string(check));
        TempDir dir;
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        auto run = run_stopped_at(dir, "READ", check);
        if (!run.stopped) {
            EXPECT_EQ(run.status, kavusers::ExitStatus::Done);
            break;
        }
        ++stops;
        EXPECT_EQ(run.status, kavusers::ExitStatus::Failed);
        EXPECT_TRUE(run.screen.ends_with("\n\nInterrupted - KAVUSERS.DAT is not complete.\n")) << run.screen;
        EXPECT_EQ(run.speaker_finishes, 1);
        auto exported = dir.read("KAVUSERS.DAT");
        EXPECT_TRUE(whole.starts_with(exported));
        EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), check) << "one line per user before the stop";
        EXPECT_EQ(dir.read("USERS.BBS"), users);
    }
    EXPECT_EQ(stops, 4) << "one stop before each user and one at the end of the list";
}

TEST(Interruption, EveryStopOfAnUpdateBeforeTheReplaceLeavesEveryFileAsItWas)
{
    auto users = user_file({ User("ANNE").security(1), User("BOB").security(2), User("CARL").security(0) });
    auto lay_out = [&](const TempDir& dir) {
        dir.write("KAVUSERS.TMP", "");
        dir.write("USERS.BBS", users);
        dir.write("KAVUSERS.DAT", "BOB,0\r\nANNE,5\r\n");
        dir.write("USERS.BAC", "OLD BACKUP");
    };
    int stops = 0;
    for (int check = 0;; ++check) {
        SCOPED_TRACE("stopped at check " + std::to_string(check));
        TempDir dir;
        lay_out(dir);
        auto run = run_stopped_at(dir, "UPDATE", check);
        if (!run.stopped) {
            EXPECT_EQ(run.status, kavusers::ExitStatus::Done);
            EXPECT_EQ(dir.read("USERS.BBS"), user_file({ User("ANNE").security(5) }));
            break;
        }
        ++stops;
        EXPECT_EQ(run.status, kavusers::ExitStatus::Failed);
        // On a row of its own, where the cursor stood after an empty line.
        EXPECT_NE(run.screen.find("\nInterrupted - USERS.BBS is as it was.\n"), std::string::npos) << run.screen;
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        EXPECT_EQ(dir.read("USERS.BAC"), "OLD BACKUP");
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" }));
    }
    // Reading the list (two entries and its end, and each of its two
    // refills: the bytes, then the end of the file), the change pass (three
    // users and the end, then the tail's copy), the rebuild (the same) and
    // just before the backup.
    EXPECT_EQ(stops, 3 + 2 + 4 + 1 + 4 + 1 + 1);
}

namespace {

// The files of FaultyFiles, where removing a file the process still holds
// open is noted (seen through /proc/self/fd).
class RemovesOnlyClosed final : public platform::Files {
public:
    explicit RemovesOnlyClosed(FaultyFiles& real)
        : m_real(real)
    {
    }

    platform::Result<std::unique_ptr<platform::File>> open(
        std::string_view name, platform::OpenMode mode, std::uint32_t permission_bits) override
    {
        return m_real.open(name, mode, permission_bits);
    }
    platform::Result<void> remove(std::string_view name) override
    {
        auto path = std::filesystem::absolute(std::string(name));
        for (auto const& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(fd.path(), error) == path)
                removed_open.push_back(std::string(name));
        }
        return m_real.remove(name);
    }
    platform::Result<void> rename(std::string_view from, std::string_view to) override
    {
        return m_real.rename(from, to);
    }
    platform::Result<platform::Replaced> replace(std::string_view from, const platform::FileStatus& made,
        std::string_view to, const platform::FileStatus& expected) override
    {
        return m_real.replace(from, made, to, expected);
    }
    bool replaces_open_files() const override { return m_real.replaces_open_files(); }
    platform::Result<void> sync_directory() override { return m_real.sync_directory(); }
    platform::Result<platform::FileStatus> status(std::string_view name) override { return m_real.status(name); }
    std::string_view directory_name(std::span<char> buffer) override { return m_real.directory_name(buffer); }
    platform::Result<platform::LockedFile> open_locked(std::string_view name) override
    {
        return m_real.open_locked(name);
    }
    platform::Result<void> name_new_files_like(std::string_view name) override
    {
        return m_real.name_new_files_like(name);
    }

    std::vector<std::string> removed_open;

private:
    FaultyFiles& m_real;
};

}

// Whatever operation of an update fails, every file the run made is closed
// before it is removed (a file DOS deletes while open can come back), and
// none is left behind; USERS.BBS is the old file or the whole new one.
TEST(ErrorTrap, EveryFailureOfAnUpdateClosesItsFilesBeforeItsTemporariesGo)
{
    if (!std::filesystem::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to see the open files in";
    auto users = user_file({ User("KEPT").security(5), User("GONE").security(5), User("THIRD").security(7) });
    auto updated = user_file({ User("KEPT").security(5), User("THIRD").security(9) });
    for (auto op : { Op::read, Op::write, Op::sync, Op::close, Op::rename, Op::sync_directory }) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(to_string(op) + " " + std::to_string(nth));
            TempDir dir;
            dir.write("KAVUSERS.TMP", "");
            dir.write("USERS.BBS", users);
            dir.write("KAVUSERS.DAT", "GONE,0\r\nTHIRD,9\r\n");
            ChangeDirectory cd(dir.path());
            FaultyFiles faulty(FaultyFiles::Fault { op, nth, EIO, "" });
            auto files = std::make_unique<RemovesOnlyClosed>(faulty);
            auto& removes = *files;
            FakePlatform fake(std::move(files));
            auto platform = fake.platform();
            (void)kavusers::run_kavusers(platform, "UPDATE");
            EXPECT_EQ(removes.removed_open, std::vector<std::string> {});
            EXPECT_FALSE(dir.exists("USERS.BA~"));
            EXPECT_FALSE(dir.exists("USERS.TMP"));
            auto now = dir.read("USERS.BBS");
            EXPECT_TRUE(now == users || now == updated);
            if (!faulty.fault_fired)
                break;
        }
    }
}

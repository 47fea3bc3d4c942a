// The run's reports: however many kinds one run gives, every one of them
// reaches standard error.
#include "kavusers/driver.hpp"
#include "kavusers/run.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <fstream>
#include <limits>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

// A new file that cannot be given the user file's group.
class GroupRefused final : public ForwardingFile {
public:
    using ForwardingFile::ForwardingFile;
    platform::Result<std::string> take_access(const platform::FileAccess& like, std::uint32_t permission_bits) override
    {
        TRY(m_real->take_access(like, permission_bits));
        return std::string("its group sysops could not be given to the new files (the run works as bbs); they are "
                           "readable by their owner only");
    }
};

// The files of the current directory, where the marker cannot be locked,
// new files cannot be given the user file's group, and the replaces meet
// what the one below says.
class BusyDirectory final : public platform::Files {
public:
    platform::Result<std::unique_ptr<platform::File>> open(
        std::string_view name, platform::OpenMode mode, std::uint32_t permission_bits) override
    {
        auto file = TRY(m_real->open(name, mode, permission_bits));
        if (mode == platform::OpenMode::CreateExclusive)
            return std::unique_ptr<platform::File>(std::make_unique<GroupRefused>(std::move(file)));
        return file;
    }
    platform::Result<void> remove(std::string_view name) override { return m_real->remove(name); }
    platform::Result<void> rename(std::string_view from, std::string_view to) override
    {
        return m_real->rename(from, to);
    }
    // A program opens the user file after the run's last look and writes
    // through it once the new one took its place; and neither replaced file
    // can be removed.
    platform::Result<platform::Replaced> replace(std::string_view from, const platform::FileStatus& made,
        std::string_view to, const platform::FileStatus& expected) override
    {
        std::ofstream late;
        if (to == "USERS.BBS")
            late.open(std::string(to), std::ios::binary | std::ios::app);
        auto replaced = TRY(m_real->replace(from, made, to, expected));
        late << "late" << std::flush;
        return replaced == platform::Replaced::Yes ? platform::Replaced::OldFileLeft : replaced;
    }
    bool replaces_open_files() const override { return m_real->replaces_open_files(); }
    platform::Result<void> sync_directory() override { return m_real->sync_directory(); }
    platform::Result<platform::FileStatus> status(std::string_view name) override { return m_real->status(name); }
    std::string_view directory_name(std::span<char> buffer) override { return m_real->directory_name(buffer); }
    platform::Result<platform::LockedFile> open_locked(std::string_view name) override
    {
        auto locked = TRY(m_real->open_locked(name));
        locked.state = platform::LockState::Unsupported;
        locked.set_reason("no locks here");
        return locked;
    }
    platform::Result<void> name_new_files_like(std::string_view name) override
    {
        return m_real->name_new_files_like(name);
    }

private:
    std::unique_ptr<platform::Files> m_real = platform::make_files();
};

class UnknownSound final : public platform::Speaker {
public:
    void tone(int, int) override { }
    void finish() override { }
    std::string_view unknown_choice() const override { return "beeper"; }
};

struct Ran {
    kavusers::ExitStatus status;
    std::vector<std::string> errors;
    int stop_checks;
};

// An update that gives one report of every kind: a run asked to stop at its
// check number `stop_at` (from 0), and the number of checks it made.
Ran update_giving_every_report(int stop_at)
{
    TempDir dir;
    dir.write("KAVUSERS.TMP", "");
    auto users = user_file({ User("USER 1").security(20), User("USER 2").security(20), User("USER 3").security(20) });
    dir.write("USERS.BBS", users.substr(0, 2 * kavusers::record_size + 100));
    std::string list = "USER_1,7x\r\nUSER_2,2.5\r\nUSER_1,9\r\n";
    for (int i = 4; i <= 301; ++i)
        list += "NOBODY_" + std::to_string(i) + ",1\r\n";
    dir.write("KAVUSERS.DAT", list);
    ChangeDirectory cd(dir.path());
    FakePlatform fake(std::make_unique<BusyDirectory>());
    fake.interrupts.checks_before_request = stop_at;
    UnknownSound speaker;
    platform::Platform platform { *fake.files, fake.terminal, speaker, fake.keyboard, fake.interrupts, fake.errors };
    auto status = kavusers::run_kavusers(platform, "UPDATE");
    return { status, fake.errors.lines, fake.interrupts.checks };
}

}

TEST(Reports, ARunThatGivesEveryKindOfReportDropsNone)
{
    if (!platform::may_hold_replaced_files || !platform::make_files()->replaces_open_files())
        GTEST_SKIP() << "a write to the user file as it is replaced cannot be seen here";
    // A stop request at the very last look comes too late to stop the run.
    auto clean = update_giving_every_report(std::numeric_limits<int>::max());
    ASSERT_EQ(clean.status, kavusers::ExitStatus::Done);
    auto ran = update_giving_every_report(clean.stop_checks - 1);
    EXPECT_EQ(ran.status, kavusers::ExitStatus::Done);
    const std::string list = "kavusers: KAVUSERS.DAT: ";
    using enum kavusers::ReportKind;
    const std::pair<kavusers::ReportKind, std::string> every_kind[] = {
        { ToneChoice,
            "kavusers: KAVUSERS_SOUND: \"beeper\" names no tone device (auto, none, off, pcspkr, alsa, console); the "
            "run was silent" },
        { MarkerLock,
            "kavusers: KAVUSERS.TMP: cannot be locked (no locks here); a second run at the same time is not kept out" },
        { CutShortRecord,
            "kavusers: USERS.BBS: 468 bytes is not a whole number of 184-byte records; the last record has only 100 "
            "bytes" },
        { ListReading, list + "more than 300 entries; only the first 300 were applied" },
        { IgnoredText, list + "entry 1's level \"7x\" was read as 7; text after a number is ignored" },
        { RoundedLevel, list + "entry 2's level \"2.5\" was read as 2; a level is rounded to a whole number" },
        { NewFileAccess,
            "kavusers: USERS.BBS: its group sysops could not be given to the new files (the run works as bbs); they "
            "are readable by their owner only" },
        { RepeatedName, list + "entry 3 gives \"USER 1\" again; the later level stands" },
        { Unmatched, list + "entry 4 gives \"NOBODY 4\", which matched no user (also in 296 more entries)" },
        { OldFileLeft,
            "kavusers: USERS.BA~: holds the file it replaced, which could not be removed; the next run removes it" },
        { OldFileLeftAgain,
            "kavusers: USERS.TMP: holds the file it replaced, which could not be removed; the next run removes it" },
        { WrittenWhileReplaced,
            "kavusers: USERS.BBS: another program wrote to it while it was being replaced; what it wrote is not in "
            "the new USERS.BBS" },
        { LateSignal, "kavusers: SIGTERM came too late to stop the run, which was finished" },
    };
    // Each kind once: a kind added to the list must be given here too.
    ASSERT_EQ(std::size(every_kind), static_cast<std::size_t>(kavusers::ReportKind::Kinds));
    // The room is that of the kinds this system can give, and every one of them comes.
    std::vector<std::string> expected;
    for (auto const& [kind, line] : every_kind) {
        if (kavusers::can_give(kind))
            expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), kavusers::max_reports);
    EXPECT_EQ(ran.errors, expected);
}

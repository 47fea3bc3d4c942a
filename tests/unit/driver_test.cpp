// The error trap's answers that the real binary cannot easily be driven into:
// a failure while a failure is being answered.
#include "kavusers/driver.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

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

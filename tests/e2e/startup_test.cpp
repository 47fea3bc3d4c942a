// What a run loads before it works: the C++ run time is in the programs, and
// the sound card's library only comes in when a tone goes to the sound card.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"
#include "support/strace.hpp"
#include "platform/speaker.hpp"
#include "tools/tone_measure.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

// A small directory in which both READ and UPDATE end with status 0. The marker is part of it:
// tests that want a refused run delete it afterwards and expect status 1.
void lay_out(const TempDir& dir)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("ALPHA").security(10), User("BETA").security(20) }));
    dir.write("KAVUSERS.DAT", "ALPHA,0\r\nBETA,30\r\n");
}

// Works only on a run with LD_DEBUG=files, which makes the glibc loader report on standard error.
// The line appears when the loader starts on the library, so it shows an attempt even if the load
// then fails. The space ends the name, so that longer file names do not match.
bool loads_the_sound_library(const RunResult& result)
{
    return result.err.find("file=libasound.so.2 ") != std::string::npos;
}

}

TEST(StartUp, TheProgramsNeedNoCppRunTimeMathsOrSoundLibrary)
{
    std::vector<std::string> programs { KAVUSERS_BINARY };
#ifdef USERSBBS_BINARY
    programs.push_back(USERSBBS_BINARY);
#endif
    for (auto const& program : programs) {
        SCOPED_TRACE(program);
        // Started through env so that readelf is found on the PATH; a missing readelf shows up as
        // a non-zero status and fails the test.
        auto result = run_program("/usr/bin/env", ".", { "readelf", "--dynamic", program });
        ASSERT_EQ(result.status, 0) << result.err << "(readelf comes with binutils)";
        // A check on the method itself: if libc is listed, the output really names the needed
        // libraries, and the absences tested next mean something.
        ASSERT_NE(result.out.find("libc.so"), std::string::npos) << result.out;
        // Names are matched as parts of the output, so version suffixes do not matter. The maths
        // library is given with its ".so", since "libm" alone would also match names such as
        // libmvec.
        for (auto library : { "libstdc++", "libgcc_s", "libm.so", "libasound" })
            EXPECT_EQ(result.out.find(library), std::string::npos) << library << " is needed:\n" << result.out;
        // Hardened as a distribution's packages are: every relocation bound
        // at start-up, and the table then made read-only.
        EXPECT_NE(result.out.find("BIND_NOW"), std::string::npos) << result.out;
        // A second call is needed because the read-only segment is listed among the program
        // headers, not in the dynamic section.
        auto segments = run_program("/usr/bin/env", ".", { "readelf", "--program-headers", "--wide", program });
        EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos) << segments.out;
    }
}

TEST(StartUp, TheSoundLibraryIsLoadedOnlyWhenAToneGoesToTheSoundCard)
{
    if (!platform::sound_card_built_in() || !windows_program_under_test().empty())
        GTEST_SKIP() << "built without the sound card";
    // Each of the first three cases takes away one condition for a tone (a command that has tones,
    // sound switched on, a run that is accepted), and the last has them all.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* sound;
        bool marker;
        bool loaded;
    } const cases[] = {
        { "an export, which has no tones", { "READ" }, "alsa", true, false },
        { "an update with the tones off", { "UPDATE" }, "none", true, false },
        { "a refused run", { "UPDATE" }, "alsa", false, false },
        { "an update on the sound card", { "UPDATE" }, "alsa", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The recording gets a directory of its own, apart from the files the program works on.
        TempDir dir, recordings;
        lay_out(dir);
        if (!c.marker)
            std::filesystem::remove(dir.file("KAVUSERS.TMP"));
        RunOptions options;
        // The WAV settings come first and the other variables are added to them; assigning a new
        // list later would lose them.
        options.environment = tone_measure::wav_environment(recordings.file("tones.wav"));
        options.environment.push_back(std::string("KAVUSERS_SOUND=") + c.sound);
        options.environment.push_back("LD_DEBUG=files");
        auto result = run_kavusers(dir.path(), c.args, options);
        // Checked so that a missing load cannot come from a run that failed for some other reason.
        EXPECT_EQ(result.status, c.marker ? 0 : 1);
        EXPECT_EQ(loads_the_sound_library(result), c.loaded);
    }
}

TEST(StartUp, WithoutTheSoundLibraryTheRunIsSilentAndTheSame)
{
    if (!platform::sound_card_built_in() || !windows_program_under_test().empty())
        GTEST_SKIP() << "built without the sound card";
    TempDir expected_dir, dir, out;
    lay_out(expected_dir);
    lay_out(dir);
    // The reference run, with the library still in its place; its screen and files are what the
    // silent runs must match.
    auto expected = run_kavusers(expected_dir.path(), { "UPDATE" });
    ASSERT_EQ(expected.status, 0) << expected.err;

    // The library hidden behind an empty file, in a mount namespace of this
    // run's own.
    for (auto sound : { "alsa", "auto" }) {
        SCOPED_TRACE(sound);
        TempDir run_dir;
        lay_out(run_dir);
        // The last field of the ldconfig line is the library's path, and readlink follows its
        // links so that the mount covers the real file. Status 99 is kept for a set-up that
        // failed. The program's own status goes to a file, because the script's status is that of
        // its final echo.
        std::string script = "library=$(ldconfig -p | awk '/libasound\\.so\\.2 /{ print $NF; exit }')\n"
                             "[ -n \"$library\" ] || exit 99\n"
                             "mount --bind /dev/null \"$(readlink -f \"$library\")\" || exit 99\n"
                             "cd " + run_dir.path() + " && KAVUSERS_SOUND=" + sound + " LD_DEBUG=files " KAVUSERS_BINARY
            " UPDATE >" + out.file("screen") + " 2>" + out.file("errors") + "\n"
            "echo $? >" + out.file("status") + "\n";
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to hide the library in a mount namespace";
        // With private propagation the mount is seen only inside this namespace and goes away with
        // it, so other programs keep their library.
        auto result = run_program("/usr/bin/unshare", "/", { "-m", "--propagation", "private", "sh", "-c", script });
        if (result.status == 99)
            GTEST_SKIP() << "cannot hide the library here (needs root and mount namespaces): " << result.err;
        // This says only that the script reached its end; the program's result is read from the
        // status file next.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(out.read("status"), "0\n");
        EXPECT_EQ(out.read("screen"), expected.out);
        auto errors = out.read("errors");
        // The loader names the library's path on a line of its own only when it
        // has loaded it.
        EXPECT_EQ(errors.find("libasound.so.2\n"), std::string::npos) << "the library was hidden:\n" << errors;
        // Only "alsa" must show an attempt; with "auto" the test makes no demand either way.
        if (std::string(sound) == "alsa") {
            EXPECT_NE(errors.find("file=libasound.so.2 "), std::string::npos) << "it was tried";
        }
        // The names are listed after the reference run, so files that the update created are
        // compared as well as those laid out.
        for (auto const& name : expected_dir.names())
            EXPECT_EQ(run_dir.read(name), expected_dir.read(name)) << name;
    }
}

TEST(StartUp, ARunWithoutTonesLooksForNoToneDevice)
{
    if (!windows_program_under_test().empty())
        GTEST_SKIP() << "the Linux program's devices";
    // Declares the name strace, which is used below as the program to run.
    REQUIRE_STRACE(strace);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool marker;
        bool looks;
    } const cases[] = {
        { "an export", { "READ" }, true, false },
        { "a refused run", { "UPDATE" }, false, false },
        { "an update, whose tones look for one", { "UPDATE" }, true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace is written outside the directory the program works in.
        TempDir dir, trace;
        lay_out(dir);
        if (!c.marker)
            std::filesystem::remove(dir.file("KAVUSERS.TMP"));
        RunOptions options;
        options.environment = { "KAVUSERS_SOUND=auto" };
        // Both calls are traced because a C library may open files through either one. strace ends
        // with the status of the program it ran, so the check that follows is on kavusers itself.
        auto result = run_program(strace, dir.path(), strace_kavusers(trace.file("calls"), { "-e", "trace=open,openat" }, c.args),
            options);
        EXPECT_EQ(result.status, c.marker ? 0 : 1) << result.err;
        auto calls = trace.read("calls");
        // The PC speaker is looked for first, under /dev/input.
        EXPECT_EQ(calls.find("\"/dev/input") != std::string::npos, c.looks) << calls;
    }
}

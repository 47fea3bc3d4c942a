// The example start-up scripts, run as they stand: each removes only a marker
// it made, and finds the programs where either install prefix puts them.
#ifdef USERSBBS_BINARY
#include "support/labels.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// The path is joined at compile time from adjacent string literals, so KAVUSERS_SOURCE_DIR must be
// a literal too. The script is run where it lies in the source tree, while the working directory
// is the test's own.
const std::string script = KAVUSERS_SOURCE_DIR "/docs/examples/startkav.sh";

// This build's programs first on the PATH, as an installed system finds them.
std::string build_path()
{
    // The system directories stay at the end because the tracker scripts call cp and rm. The last
    // lines of a tracker's PATH are compared with this exact string in
    // AddsBothInstallPrefixesToThePath, so a change here carries over to that test.
    return fs::path(KAVUSERS_BINARY).parent_path().string() + ":" + fs::path(USERSBBS_BINARY).parent_path().string()
        + ":/usr/bin:/bin";
}

// A sample BBS directory without the sample's marker, or with `marker` of
// these bytes (another run's) in its place.
void lay_out_sample(const TempDir& dir, const std::string& marker, const char* marker_bytes)
{
    // A failed ASSERT only leaves this helper, not the test that called it, which is why the
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
    // Removed even when a marker is to be written next: with a lower-case name, the upper-case
    // file would otherwise stay beside it and could cause the refusal instead.
    fs::remove(dir.file("KAVUSERS.TMP"));
    // With a null pointer the directory is left without any marker and the name goes unused.
    if (marker_bytes)
        dir.write(marker, marker_bytes);
}

// Needs tracker.sh in the directory beforehand, since TRACKER names it without a path.
RunResult run_script(const TempDir& dir, const std::string& path)
{
    RunOptions options;
    options.environment = { "PATH=" + path, "BBS=" + dir.path(), "TRACKER=sh tracker.sh" };
    options.time_limit_seconds = 120;
    return run_program("/bin/sh", dir.path(), { script }, options);
}

}

TEST(StartUpScript, RemovesOnlyTheMarkerItMade)
{
    // The text holds {dir} because the table of cases is built before any temporary directory
    // exists; the loop puts the real path in, and the second run's answer gets a dot.
    auto busy = [](const std::string& marker) {
        return "startkav: {dir}/" + marker
            + " is there already: another run is working, or one was cut short (remove it if none is); nothing was "
              "done\n";
    };
    // In the second-run case the tracker itself starts the script again while the first run's
    // marker is there. That inner run is refused with 1, the marker is still found, and
    // second.status ends up as "1" and "kept" on two lines.
    struct Case {
        const char* what;
        const char* marker_name;
        const char* marker_before; // nullptr: none
        // The tracking program: it runs while the script's marker is there.
        const char* tracker;
        int status;
        std::string error; // how standard error ends
        // Whether the bytes of USERS.BBS differ after the run.
        bool updated;
    } const cases[] = {
        { "another script's marker is there", "KAVUSERS.TMP", "OTHER\r\n", "cp CHANGES.DAT KAVUSERS.DAT\n", 1,
            busy("KAVUSERS.TMP"), false },
        { "another program's marker in lower case, which kavusers also takes", "kavusers.tmp", "OTHER\r\n",
            "cp CHANGES.DAT KAVUSERS.DAT\n", 1, busy("kavusers.tmp"), false },
        { "a second run while the first works: refused, the first's marker stays", "KAVUSERS.TMP", nullptr,
            "cp CHANGES.DAT KAVUSERS.DAT\n"
            "BBS=. TRACKER=false sh " KAVUSERS_SOURCE_DIR "/docs/examples/startkav.sh 2>second.err\n"
            "echo $? >second.status\n"
            "[ -e KAVUSERS.TMP ] && echo kept >>second.status\n",
            0, "", true },
        { "kavusers refuses: the script's own marker goes", "KAVUSERS.TMP", nullptr, "rm -f KAVUSERS.DAT\n", 1,
            "startkav: kavusers UPDATE ended with status 1\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, c.marker_name, c.marker_before));
        dir.write("tracker.sh", c.tracker);
        // Read before the script runs, as the comparison at the end needs the untouched bytes.
        auto users = dir.read("USERS.BBS");

        auto result = run_script(dir, build_path());
        EXPECT_EQ(result.status, c.status) << result.err;
        auto error = c.error;
        // The 5 is the length of "{dir}". Messages without it, such as the one for a refused
        // UPDATE, pass through unchanged.
        if (auto at = error.find("{dir}"); at != std::string::npos)
            error.replace(at, 5, dir.path());
        // An empty text needs its own branch: every string ends with the empty string, so
        // ends_with would accept whatever was printed.
        if (error.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // Only the end is compared, which leaves room for messages that the programs print
            // ahead of the script's own.
            EXPECT_TRUE(result.err.ends_with(error)) << result.err;
        }
        // Two proofs of a refusal: the other run's marker keeps its bytes, and KAVUSERS.DAT is
        // absent although the tracker in these cases would have copied it into place.
        if (c.marker_before) {
            EXPECT_EQ(dir.read(c.marker_name), c.marker_before);
            EXPECT_FALSE(dir.exists("KAVUSERS.DAT")) << "nothing was run";
        } else {
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
        }
        // Equal bytes are expected exactly when no update is; with updated true, the comparison
        // must come out false.
        EXPECT_EQ(dir.read("USERS.BBS") == users, !c.updated);
        // A case whose tracker starts a second run must find its answer.
        if (std::string_view(c.tracker).find("second.status") != std::string_view::npos) {
            ASSERT_TRUE(dir.exists("second.status"));
            EXPECT_EQ(dir.read("second.status"), "1\nkept\n");
            auto second = busy("KAVUSERS.TMP");
            // The inner run was given BBS=. and so names the marker as ./KAVUSERS.TMP.
            second.replace(second.find("{dir}"), 5, ".");
            EXPECT_EQ(dir.read("second.err"), second);
        }
    }
}

TEST(StartUpScript, AddsBothInstallPrefixesToThePath)
{
    TempDir dir;
    ASSERT_EQ(run_program(USERSBBS_BINARY, dir.path(), { "sample", "." }).status, 0);
    fs::remove(dir.file("KAVUSERS.TMP"));
    // The tracker records the PATH it inherits from the script, then supplies KAVUSERS.DAT so that
    // the run can still end with 0.
    dir.write("tracker.sh", "echo \"$PATH\" >path.txt; cp CHANGES.DAT KAVUSERS.DAT\n");
    auto result = run_script(dir, build_path());
    ASSERT_EQ(result.status, 0) << result.err;
    // The caller's PATH first: a sysop who names a build gets that build.
    EXPECT_EQ(dir.read("path.txt"), build_path() + ":/usr/local/bin:/usr/bin:/bin\n");
}

// The Windows batch needs the Windows program (it skips itself without one).
const Labels windows_labels(__FILE__, __LINE__, { windows_program });

TEST(WindowsStartUpBatch, RemovesOnlyTheMarkerItMadeAndEndsWithTheStatusOfWhatFailed)
{
    auto windows = windows_program_under_test();
    if (windows.empty())
        GTEST_SKIP() << "no Windows program under test (KAVUSERS_PROGRAM)";
    // cmd.exe under the same wine as the program, the program's folder on
    // the Windows PATH.
    auto command = kavusers_command();
    // The last word of the command is the program itself; replacing it keeps whatever launcher
    // stands before it.
    command.back() = "cmd";
    auto folder = directory_as_named(fs::path(windows).parent_path().string());
    struct Case {
        const char* what;
        const char* marker_before;
        const char* tracker;
        int status;
        std::string error; // how standard error ends
        // As in the shell test, whether USERS.BBS changes.
        bool updated;
    } const cases[] = {
        { "all goes well", nullptr, "copy CHANGES.DAT KAVUSERS.DAT", 0, "", true },
        { "another script's marker is there", "OTHER\r\n", "copy CHANGES.DAT KAVUSERS.DAT", 1,
            "startkav: KAVUSERS.TMP is there already: another run is working, or one was cut short (delete it if "
            "none is); nothing was done\n",
            false },
        { "the tracking program fails", nullptr, "cmd /c exit 3", 3,
            "startkav: the tracking program ended with status 3; no update\n", false },
        { "kavusers refuses", nullptr, "del KAVUSERS.DAT", 1, "startkav: kavusers UPDATE ended with status 1\n",
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(lay_out_sample(dir, "KAVUSERS.TMP", c.marker_before));
        auto users = dir.read("USERS.BBS");
        // The first word goes to run_program as the program to start, so the arguments begin with
        // the second. A command of wine and cmd gives wine as the program and cmd, /c and the
        // batch as its arguments.
        auto args = std::vector<std::string>(command.begin() + 1, command.end());
        args.insert(args.end(), { "/c", directory_as_named(KAVUSERS_SOURCE_DIR "/docs/examples/windows/STARTKAV.BAT") });
        RunOptions options;
        // Wine adds the folders in WINEPATH to the Windows PATH, which lets the batch find the
        // program by name. TRACKER is a command for cmd here: "cmd /c exit 3" ends a nested cmd
        // with 3, and the batch must pass that 3 on.
        options.environment = { "WINEPATH=" + folder, std::string("TRACKER=") + c.tracker };
        options.time_limit_seconds = 120;
        auto result = run_program(command.front(), dir.path(), args, options);
        // Windows line ends are reduced to plain newlines, because the expected texts end in a
        // newline alone.
        std::erase(result.err, '\r');
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        if (c.error.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_TRUE(result.err.ends_with(c.error)) << result.err;
        }
        if (c.marker_before) {
            EXPECT_EQ(dir.read("KAVUSERS.TMP"), c.marker_before);
        } else {
            EXPECT_FALSE(dir.exists("KAVUSERS.TMP"));
        }
        EXPECT_EQ(dir.read("USERS.BBS") == users, !c.updated);
    }
}
#endif

// UPDATE on a file system that shares blocks between files: the backup copy
// is a clone of the user file, and the run's files are those of a copying run.
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace test_support;

namespace {

struct SharingRun {
    RunResult result;
    std::string trace;   // the run's ioctl and pwrite64 calls, each file named
    std::string skipped; // why the run cannot be made here
};

// The Linux kavusers under strace with `args` on an XFS file system with
// reflinks, made in a file and mounted in a mount namespace of its own, that
// holds the files of `dir`; `dir` then holds the files as the run left them.
SharingRun run_on_xfs(const TempDir& dir, const std::vector<std::string>& args)
{
    SharingRun run;
    if (::geteuid() != 0) {
        run.skipped = "needs root to mount a file system";
        return run;
    }
    auto strace = usable_strace();
    if (!strace) {
        run.skipped = no_usable_strace;
        return run;
    }
    TempDir scratch;
    auto disk = scratch.file("disk");
    std::filesystem::create_directory(disk);
    std::vector<std::string> command { "unshare", "-m", "--propagation", "private", "sh", "-c",
        "img=$1 disk=$2 dir=$3; shift 3\n"
        // XFS wants 300 MB at least; the file stays sparse.
        "truncate -s 512M \"$img\" && mkfs.xfs -q -m reflink=1 \"$img\" 2>/dev/null "
        "&& mount -o loop \"$img\" \"$disk\" && cp -a \"$dir/.\" \"$disk/\" || exit 125\n"
        "cd \"$disk\" && \"$@\"; rc=$?; cd /\n"
        "find \"$dir\" -mindepth 1 -delete; cp -a \"$disk/.\" \"$dir/\"; umount \"$disk\"; exit $rc",
        "sh", scratch.file("xfs.img"), disk, dir.path() };
    command.push_back(*strace);
    auto traced = strace_kavusers(scratch.file("trace"), { "-y", "-e", "trace=ioctl,pwrite64" }, args);
    command.insert(command.end(), traced.begin(), traced.end());
    run.result = run_program("/usr/bin/env", dir.path(), command);
    if (run.result.status == 125 || !scratch.exists("trace")) {
        run.skipped = "cannot make and mount an XFS file system here: " + run.result.err;
        return run;
    }
    run.trace = scratch.read("trace");
    return run;
}

// The bytes the traced run wrote into the file `name`:
// pwrite64(6</tmp/.../USERS.BA~>, "..."..., 8192, 1523712) = 8192
std::size_t bytes_written(const std::string& trace, const std::string& name)
{
    std::size_t total = 0;
    std::size_t at = 0;
    while ((at = trace.find("pwrite64(", at)) != std::string::npos) {
        auto end = trace.find('\n', at);
        auto line = trace.substr(at, end - at);
        at = end;
        if (line.find("/" + name + ">") != std::string::npos)
            total += std::stoul(line.substr(line.rfind("= ") + 2));
    }
    return total;
}

}

TEST(ClonedBackup, AnUpdateOnAFileSystemThatSharesBlocksGivesTheCopyingRunsFilesByteForByte)
{
    auto users = generated_users(26, 40000, Variation::Plain);
    auto bytes = user_file(users);
    // A last record that the end of the file cuts short, and changed: the
    // change makes it whole, and the backup longer than the user file.
    auto with_short_last = users;
    with_short_last.push_back(User("SHORT LAST").security(5));
    auto short_last = user_file(with_short_last);
    short_last.resize(short_last.size() - 100);
    // Where the changes would copy on write much of a small file, the copy
    // costs less.
    auto few_users = std::vector<kavusers::UserRecord>(users.begin(), users.begin() + 1000);
    struct Case {
        const char* what;
        std::string user_file;
        std::string change_list;
        bool cloned;
    } const cases[] = {
        { "a few changes", bytes, change_list_for(users, 7, 3), true },
        { "a hundred changes", bytes, change_list_for(users, 8, 100), true },
        { "records past the end of the list", bytes + std::string(kavusers::record_size, '\0') + bytes.substr(0, 1000),
            change_list_for(users, 9, 40), true },
        { "a changed last record cut short", short_last, change_list_for(users, 10, 40) + "SHORT_LAST,90\r\n", true },
        { "three hundred changes in a thousand users", user_file(few_users), change_list_for(few_users, 11, 300),
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto lay_out = [&](const TempDir& dir) {
            dir.write("KAVUSERS.TMP", "");
            dir.write("USERS.BBS", c.user_file);
            dir.write("KAVUSERS.DAT", c.change_list);
        };
        TempDir copied;
        lay_out(copied);
        auto copying = run_kavusers(copied.path(), { "UPDATE" });
        ASSERT_EQ(copying.status, 0) << copying.err;

        TempDir cloned;
        lay_out(cloned);
        auto run = run_on_xfs(cloned, { "UPDATE" });
        if (!run.skipped.empty())
            GTEST_SKIP() << run.skipped;
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        // strace: ioctl(6, BTRFS_IOC_CLONE or FICLONE, 4) = 0
        auto clone_call = run.trace.find("FICLONE, ");
        if (c.cloned) {
            ASSERT_NE(clone_call, std::string::npos) << run.trace;
            auto line = run.trace.substr(clone_call, run.trace.find('\n', clone_call) - clone_call);
            EXPECT_TRUE(line.ends_with("= 0")) << line;
        } else {
            EXPECT_EQ(clone_call, std::string::npos) << run.trace;
        }
        EXPECT_EQ(run.result.out, copying.out);
        EXPECT_EQ(run.result.err, copying.err);
        EXPECT_EQ(cloned.files(), copied.files());
        // Into a clone only the pages of changed records are written: two at
        // most for each entry of the list.
        auto entries = static_cast<std::size_t>(std::count(c.change_list.begin(), c.change_list.end(), '\n'));
        if (c.cloned)
            EXPECT_LE(bytes_written(run.trace, "USERS.BA~"), entries * 2 * 4096);
        else
            EXPECT_GE(bytes_written(run.trace, "USERS.BA~"), c.user_file.size());
    }
}

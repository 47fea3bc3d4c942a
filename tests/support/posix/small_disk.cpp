#include "support/small_disk.hpp"

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace test_support {

std::vector<std::string> small_disk_command(int kib, const std::string& mount_point, const std::string& dir,
    const std::string& usage_file)
{
    // The usage is df's, in bytes: a run that leaves nothing behind, not even
    // a file still taking room after its name is gone, leaves it as it was.
    return { "unshare", "-m", "--propagation", "private", "sh", "-c",
        "kib=$1 disk=$2 dir=$3 usage=$4; shift 4\n"
        "mount -t tmpfs -o size=${kib}k tmpfs \"$disk\" && cp -a \"$dir/.\" \"$disk/\" || exit 125\n"
        "used() { df --output=used -B1 \"$disk\" | tail -1; }\n"
        "before=$(used); \"$@\"; rc=$?; echo \"$before $(used)\" > \"$usage\"\n"
        "find \"$dir\" -mindepth 1 -delete; cp -a \"$disk/.\" \"$dir/\"; exit $rc",
        "sh", std::to_string(kib), mount_point, dir, usage_file };
}

SmallDiskRun run_kavusers_on_small_disk(const TempDir& dir, int kib, const std::vector<std::string>& args)
{
    SmallDiskRun run;
    if (::geteuid() != 0) {
        run.skipped = "needs root to mount a small file system";
        return run;
    }
    TempDir scratch;
    run.disk = scratch.file("disk");
    std::filesystem::create_directory(run.disk);
    auto command = small_disk_command(kib, run.disk, dir.path(), scratch.file("usage"));
    command.insert(command.end(), { "env", "-C", run.disk, KAVUSERS_BINARY });
    command.insert(command.end(), args.begin(), args.end());
    run.result = run_program("/usr/bin/env", dir.path(), command);
    // The usage is written once the disk is there and the run has ended.
    if (!scratch.exists("usage")) {
        run.skipped = "cannot mount a file system of its own here: " + run.result.err;
        return run;
    }
    std::istringstream usage(scratch.read("usage"));
    usage >> run.used_before >> run.used_after;
    return run;
}

}

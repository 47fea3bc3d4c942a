#pragma once

// Runs on a small disk of their own, where a full disk is real: a tmpfs of a
// chosen size in a private mount namespace (which needs root), gone with the
// run.

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The start of a command line, for /usr/bin/env, that mounts a disk of
// `kib` KiB at `mount_point` (an empty directory outside `dir`), copies the
// files of `dir` onto it, runs the command that the caller appends (in the
// current directory; one that works on the disk changes to it itself), and
// then puts the files as the command left them back into `dir`. It writes
// the bytes in use on the disk before and after the command to `usage_file`
// ("/dev/null" for none) and exits with the command's status (128 + the
// signal's number for one that a signal ended), or with 125 when the disk
// cannot be made.
std::vector<std::string> small_disk_command(int kib, const std::string& mount_point, const std::string& dir,
    const std::string& usage_file);

struct SmallDiskRun {
    RunResult result;
    std::string disk;    // the directory the program ran in
    std::string skipped; // why the run cannot be made here; empty when it ran
    std::uint64_t used_before = 0; // bytes in use on the disk, with the files of `dir`
    std::uint64_t used_after = 0;
};

// The Linux kavusers run with `args` on a disk of `kib` KiB that holds the
// files of `dir`, which afterwards holds the files as the run left them.
SmallDiskRun run_kavusers_on_small_disk(const TempDir& dir, int kib, const std::vector<std::string>& args);

}

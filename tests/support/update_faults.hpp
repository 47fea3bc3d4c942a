#pragma once

// Support for the fault and crash tests of whole update runs of the real
// binary: the directory a run starts from, what an uninterrupted run makes of
// it, the states a cut-short run may leave, and strace, which fails or kills
// the program at a chosen file system call.

#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// While it lives, programs started from the tests sound no tones: a run that
// drops many users would otherwise take a tenth of a second for each.
class SilentTones {
public:
    SilentTones();
    ~SilentTones();
    SilentTones(const SilentTones&) = delete;
    SilentTones& operator=(const SilentTones&) = delete;

private:
    std::optional<std::string> m_previous;
};

struct UpdateScene {
    std::string users;
    std::string change_list;
    std::optional<std::string> old_backup;        // USERS.BAC
    std::optional<std::string> stale_new_file;    // USERS.TMP
    std::optional<std::string> stale_backup_temp; // USERS.BA~

    void lay_out(const TempDir& dir) const;
};

// Two small scenes with changes and a dropped user: a first run, and one
// with leftovers of earlier runs and records past the end of the list.
std::vector<std::pair<const char*, UpdateScene>> small_update_scenes();

// What an uninterrupted update run makes of a scene.
struct UpdateReference {
    std::string changed; // USERS.BBS as the change pass leaves it, which the backup holds
    std::string rebuilt; // the purged USERS.BBS
    std::string screen;
    std::string warnings; // its standard error
};

UpdateReference reference_run(const UpdateScene& scene);

enum class Stage {
    BeforeRebuild, // start-up or change pass
    Rebuild,       // from the deletion of USERS.TMP on
    Unknown,
};

// Empty when the directory holds a state that a run cut short at `stage` may
// leave; else what is wrong. USERS.BBS is only ever the original or the
// complete new file, and only from the rebuild on the new one. USERS.BAC is
// the earlier one or a complete copy of the changed file, new only from the
// rebuild on; once the new file replaced USERS.BBS, the backup is new and no
// USERS.TMP is left but the old user file; before that, a USERS.TMP is
// complete once the backup is new. A run killed part way may leave its
// USERS.TMP and USERS.BA~.
std::string broken_state(const TempDir& dir, const UpdateScene& scene, const UpdateReference& reference, Stage stage);

// Empty when no temporary file of a run that ended by itself is left: USERS.TMP
// and USERS.BA~ are gone, or leftovers of earlier runs it did not get to.
std::string leftover_problem(const TempDir& dir, const UpdateScene& scene);

// Every record of `file` is that of `original` or of `changed`.
bool whole_records_of(const std::string& file, const std::string& original, const std::string& changed);

// The users at level 0 dropped, what follows the list kept; what the rebuild
// pass makes of a user file.
std::string purged(const std::string& users);

// One file system call of an update run, as a clean traced run lists them.
struct FileCall {
    std::string syscall; // "pwrite64"
    int nth = 0;         // among the calls of that name, from 1
    std::string file;    // "USERS.BBS", "." for the directory
    std::string line;    // as traced, for messages
};

// The file system calls of `kavusers UPDATE` in `dir` on the files of an
// update run, in order.
std::vector<FileCall> trace_update(const std::string& strace, const std::string& dir);

// The index of the rebuild's first call (the lookup of USERS.TMP, to remove
// one that an earlier run left): the calls before it belong to the change pass.
std::size_t rebuild_start_index(const std::vector<FileCall>& calls);

// Runs `kavusers UPDATE` in `dir` with `action` ("error=EIO",
// "error=EIO:signal=SIGKILL") injected into `call` instead of running it.
// Standard error holds the program's lines only, not strace's.
RunResult run_update_injected(const std::string& strace, const std::string& dir, const FileCall& call,
    const std::string& action);

// For each of small_update_scenes() and each file system call of its clean
// traced run in turn: `kavusers UPDATE` in a fresh directory laid out from
// the scene, with `action` injected into that call, handed to `check`. The
// failure messages name the scene and "<moment> N of M: <the call>"; the
// first fatal failure ends the whole round.
struct InjectedRun {
    const UpdateScene& scene;
    const UpdateReference& reference;
    const std::vector<FileCall>& calls;
    std::size_t index;         // of the call the action went into
    std::size_t rebuild_start; // rebuild_start_index(calls)
    const TempDir& dir;
    const RunResult& result;

    const FileCall& call() const { return calls[index]; }
};
void inject_into_each_call(const std::string& strace, const std::string& action, const std::string& moment,
    const std::function<void(const InjectedRun&)>& check);

// The trap's messages, one row each on the final screen.
std::optional<std::string> shown_message(const std::string& screen);

// What an update run answers a failure with: the message on its screen and
// its exit status.
struct Answer {
    std::string_view message;
    int status;
};

// Which operations on a file the start-up tells apart.
enum class FileStep { Open, Read, Other };

// The answer to a failure of `step` on `file` in the start-up or the change
// pass: any on the marker, and opening the change list, is the refusal.
Answer answer_before_rebuild(std::string_view file, FileStep step);

// The answer to any failure from the rebuild's first call on.
inline constexpr Answer rebuild_aborted_answer { "Error Occured During REBUILD of USERS.BBS - Aborted.", 2 };

}

/*
 * Lays out small user directories, runs UPDATE on them and judges what a failed or killed run
 * leaves behind. One uninterrupted run gives the expected bytes, a second one under strace gives
 * the list of file system calls, and then one further run per call has an action injected into
 * that call. A call is found again by its name and its count among the calls of that name, so the
 * tracing and injecting runs must share one strace filter and start from equal directories. The
 * state checks compare whole file contents and tell a missing file from an empty one.
 */
#include "support/update_faults.hpp"

#include "kavusers/driver.hpp"
#include "kavusers/record.hpp"
#include "platform/speaker.hpp"
#include "support/users.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <stdexcept>

namespace test_support {
namespace {

using kavusers::record_size;

constexpr std::array update_files { "KAVUSERS.TMP", "USERS.BBS", "KAVUSERS.DAT", "USERS.TMP", "USERS.BAC", "USERS.BA~" };

constexpr const char* traced_calls
    = "openat,newfstatat,faccessat2,getdents64,flock,fchmod,pread64,pwrite64,sync_file_range,fsync,close,rename,renameat2,"
      "unlink";

// TempDir::read throws for a missing file, so absence becomes nullopt here. That compares directly
// with the optional files of a scene.
std::optional<std::string> read_if_there(const TempDir& dir, const char* name)
{
    if (!dir.exists(name))
        return std::nullopt;
    return dir.read(name);
}

// strace options that limit tracing (and so the counting of injections) to
// the calls on the files of an update run and on the directory itself, and
// then `more`.
std::vector<std::string> strace_options(const std::string& dir, std::initializer_list<std::string> more)
{
    std::vector<std::string> options;
    for (auto name : update_files) {
        // Both the bare name and the full path are watched, so a call matches whichever form it
        // uses.
        options.insert(options.end(), { "-P", name, "-P", dir + "/" + name });
    }
    options.insert(options.end(), { "-P", ".", "-P", dir, "-e", std::string("trace=") + traced_calls });
    options.insert(options.end(), more);
    return options;
}

// The quote or slash before the name keeps USERS.TMP from matching inside KAVUSERS.TMP. When a
// line names two files, the order of update_files decides, not the order in the line: a rename of
// USERS.BA~ to USERS.BAC counts as USERS.BAC.
std::string file_of(const std::string& line, const std::string& dir)
{
    for (std::string name : update_files) {
        if (line.find("\"" + name + "\"") != std::string::npos || line.find("/" + name + ">") != std::string::npos)
            return name;
    }
    // Tested only after the files, because a line that names a file may show its directory as
    // well.
    if (line.find("\".\"") != std::string::npos || line.find("<" + dir + ">") != std::string::npos)
        return ".";
    return "?";
}

}

SilentTones::SilentTones()
{
    if (auto* value = std::getenv(platform::sound_variable))
        m_previous = value;
    ::setenv(platform::sound_variable, "none", 1);
}

SilentTones::~SilentTones()
{
    // An unset variable is restored as unset, not as an empty one.
    if (m_previous)
        ::setenv(platform::sound_variable, m_previous->c_str(), 1);
    else
        ::unsetenv(platform::sound_variable);
}

// Writes only the files the scene has and removes none, so the directory must start out empty for
// an absent file to be absent.
void UpdateScene::lay_out(const TempDir& dir) const
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", users);
    dir.write("KAVUSERS.DAT", change_list);
    if (old_backup)
        dir.write("USERS.BAC", *old_backup);
    if (stale_new_file)
        dir.write("USERS.TMP", *stale_new_file);
    if (stale_backup_temp)
        dir.write("USERS.BA~", *stale_backup_temp);
}

std::vector<std::pair<const char*, UpdateScene>> small_update_scenes()
{
    auto anne = User("ANNE").password("pw").security(20).fill_unused().record();
    auto bob = User("BOB").security(30).fill_unused().record();
    auto carl = User("CARL").security(0).fill_unused().record();
    auto dora = User("DORA").security(40).fill_unused().record();
    auto users = user_file({ anne, bob, carl, dora });
    // BOB goes to level 0 by this list, while CARL is at 0 already; DORA moves from 40 to 50.
    std::string change_list = "BOB,0\r\nDORA,50\r\n";
    auto past_the_list = user_file({ User().byte(9, 9), User("AFTER").security(7) }) + "odd";
    return {
        { "a first run", { users, change_list, std::nullopt, std::nullopt, std::nullopt } },
        { "leftovers of earlier runs and records past the list",
            { users + past_the_list, change_list, "OLD BACKUP", user_file({ anne, anne }), "HALF A BACKUP" } },
    };
}

UpdateReference reference_run(const UpdateScene& scene)
{
    TempDir dir;
    scene.lay_out(dir);
    auto result = run_kavusers(dir.path(), { "UPDATE" });
    if (result.status != 0)
        throw std::runtime_error("the reference update run failed:\n" + result.out + result.err);
    return { dir.read("USERS.BAC"), dir.read("USERS.BBS"), result.out, result.err };
}

// Each record may come from either version independently, so old and new records can be mixed, but
// one record that is half old and half new fails. A shorter last piece is compared at its own
// length.
bool whole_records_of(const std::string& file, const std::string& original, const std::string& changed)
{
    if (file.size() != original.size() || changed.size() != original.size())
        return false;
    for (std::size_t at = 0; at < file.size(); at += record_size) {
        auto piece = file.compare(at, record_size, original, at, record_size) == 0
            || file.compare(at, record_size, changed, at, record_size) == 0;
        if (!piece)
            return false;
    }
    return true;
}

std::string purged(const std::string& users)
{
    std::string kept;
    std::size_t at = 0;
    for (; at < users.size() && users[at] != 0; at += record_size) {
        auto record = users.substr(at, record_size);
        // Pads a short last record with zeros, so that both level bytes can be read; if kept, it
        // is kept at full size.
        record.resize(record_size, '\0');
        // The level spans two bytes: 256 has a low byte of 0 and still stays.
        if (record[kavusers::security_low_offset] != 0 || record[kavusers::security_high_offset] != 0)
            kept += record;
    }
    // After a short last record `at` lies beyond the end, where substr would throw.
    if (at < users.size())
        kept += users.substr(at);
    return kept;
}

std::string broken_state(const TempDir& dir, const UpdateScene& scene, const UpdateReference& reference, Stage stage)
{
    auto bbs = read_if_there(dir, "USERS.BBS");
    auto bac = read_if_there(dir, "USERS.BAC");
    auto tmp = read_if_there(dir, "USERS.TMP");
    if (!bbs)
        return "USERS.BBS is missing";
    bool is_original = *bbs == scene.users;
    bool is_rebuilt = *bbs == reference.rebuilt;
    if (!is_original && !is_rebuilt)
        return "USERS.BBS is neither the original nor the new file";
    // If the earlier backup already equals the changed file, the two cannot be told apart, and the
    // backup does not count as new.
    bool backup_is_new = bac == reference.changed && scene.old_backup != reference.changed;
    if (bac != scene.old_backup && bac != reference.changed)
        return "USERS.BAC is neither the earlier backup nor a complete copy";
    if (stage == Stage::BeforeRebuild) {
        if (!is_original)
            return "USERS.BBS changed before the rebuild";
        if (backup_is_new)
            return "USERS.BAC changed before the rebuild";
        if (tmp != scene.stale_new_file)
            return "USERS.TMP changed before the rebuild";
        return {};
    }
    // Stage::Unknown is judged like Stage::Rebuild from here on. When the rebuilt file equals the
    // original, a replacement cannot be seen, so the stricter branch is not taken.
    if (is_rebuilt && !is_original) {
        if (bac != reference.changed)
            return "USERS.BBS was replaced without the new backup";
        // The swap that replaced USERS.BBS brings the old file back under
        // USERS.TMP, until it is removed.
        if (tmp && tmp != scene.users)
            return "USERS.TMP is still there after the replace";
    } else if (backup_is_new && tmp && tmp != reference.rebuilt) {
        return "USERS.TMP is not complete after the backup";
    }
    return {};
}

std::string leftover_problem(const TempDir& dir, const UpdateScene& scene)
{
    auto tmp = read_if_there(dir, "USERS.TMP");
    auto copy = read_if_there(dir, "USERS.BA~");
    if (tmp && tmp != scene.stale_new_file)
        return "a USERS.TMP of this run is left";
    if (copy && copy != scene.stale_backup_temp)
        return "a USERS.BA~ of this run is left";
    return {};
}

// This is a real update that changes `dir`, so an injected run needs a directory laid out anew.
// The -y option prints the path behind a descriptor, which lets file_of name the file of calls
// such as close or fsync.
std::vector<FileCall> trace_update(const std::string& strace, const std::string& dir)
{
    TempDir trace_dir;
    auto trace_file = trace_dir.file("trace.txt");
    auto result = run_program(strace, dir, strace_kavusers(trace_file, strace_options(dir, { "-y" }), { "UPDATE" }));
    if (result.status != 0)
        throw std::runtime_error("the traced update run failed:\n" + result.out + result.err);

    std::ifstream in(trace_file);
    std::vector<FileCall> calls;
    std::map<std::string, int> seen;
    std::string line;
    while (std::getline(in, line)) {
        // "<pid>  name(arguments) = result"
        auto start = line.find_first_not_of("0123456789 ");
        auto paren = line.find('(', start);
        // A "<..." line finishes a call already counted where it began, and counting it twice
        // would shift the later numbers. The npos test comes first because compare throws on such
        // a position.
        if (start == std::string::npos || paren == std::string::npos || line.compare(start, 4, "<...") == 0)
            continue;
        auto name = line.substr(start, paren - start);
        calls.push_back({ name, ++seen[name], file_of(line, dir), line.substr(start) });
    }
    return calls;
}

RunResult run_update_injected(const std::string& strace, const std::string& dir, const FileCall& call,
    const std::string& action)
{
    // The third pwrite64 with "error=EIO" gives "inject=pwrite64:error=EIO:when=3".
    auto inject = "inject=" + call.syscall + ":" + action + ":when=" + std::to_string(call.nth);
    auto result = run_program(strace, dir, strace_kavusers("/dev/null", strace_options(dir, { "-e", inject }), { "UPDATE" }));
    // strace's own notes on the paths it watches; the rest is the program's.
    std::string program_err;
    for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos; at = end + 1) {
        auto line = result.err.substr(at, end - at + 1);
        if (!line.starts_with(strace + ": "))
            program_err += line;
    }
    result.err = program_err;
    return result;
}

// A message must fill a whole row, with a line break on both sides; if several are shown, the
// first in this list is returned.
std::optional<std::string> shown_message(const std::string& screen)
{
    for (auto message : { kavusers::refusal_message, kavusers::not_found_message, kavusers::list_unreadable_message,
             kavusers::update_aborted_message, kavusers::rebuild_aborted_message }) {
        if (screen.find("\n" + std::string(message) + "\n") != std::string::npos)
            return std::string(message);
    }
    return std::nullopt;
}

void inject_into_each_call(const std::string& strace, const std::string& action, const std::string& moment,
    const std::function<void(const InjectedRun&)>& check)
{
    for (auto const& [what, scene] : small_update_scenes()) {
        SCOPED_TRACE(what);
        auto reference = reference_run(scene);
        TempDir traced;
        scene.lay_out(traced);
        auto calls = trace_update(strace, traced.path());
        auto rebuild_start = rebuild_start_index(calls);
        // Without a call on USERS.TMP the index equals the size, and the stages could not be told
        // apart.
        ASSERT_LT(rebuild_start, calls.size());

        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(moment + " " + std::to_string(i + 1) + " of " + std::to_string(calls.size()) + ": " + calls[i].line);
            TempDir dir;
            scene.lay_out(dir);
            auto result = run_update_injected(strace, dir.path(), calls[i], action);
            // The struct holds references to locals of this loop, so `check` must not keep it
            // after returning.
            check({ scene, reference, calls, i, rebuild_start, dir, result });
            // A fatal assertion inside `check` only leaves `check`, so the loop has to stop
            // itself.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The tests run from the special cases to the general one: for KAVUSERS.DAT, Open and Read each
// have their own message with status 1, while Other falls through to the abort message with status
// 2.
Answer answer_before_rebuild(std::string_view file, FileStep step)
{
    if (file == "KAVUSERS.TMP" || (file == "KAVUSERS.DAT" && step == FileStep::Open))
        return { "Please run this program from the STARTKAV.BAT file ONLY", 1 };
    if (file == "KAVUSERS.DAT" && step == FileStep::Read)
        return { "Change list KAVUSERS.DAT could not be read - no changes made.", 1 };
    if (file == "USERS.BBS" && step == FileStep::Open)
        return { "The CORVANE USERS.BBS File was not found!", 2 };
    return { "Error Occured During UPDATE of USERS.BBS - Aborted.", 2 };
}

std::size_t rebuild_start_index(const std::vector<FileCall>& calls)
{
    std::size_t start = 0;
    while (start < calls.size() && calls[start].file != "USERS.TMP")
        ++start;
    return start;
}

}

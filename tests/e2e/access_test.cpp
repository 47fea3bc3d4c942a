// Who can read the files a run makes: root runs the real binary in a BBS
// directory, as a sysop's cron does, and every account of a small world is
// asked whether it can read each file the run made, as the kernel answers it
// (groups, access lists, a directory's default list), never worked out from
// the mode bits. No account may read a new file that could not read the
// user file it came from. The accounts and groups are made here (prefix
// kvacl); other test programs may make the same ones at the same time.
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <ostream>
#include <pwd.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace test_support;

namespace {

using Readers = std::set<std::string>;

constexpr const char* setfacl = "/usr/bin/setfacl";
constexpr const char* setpriv = "/usr/bin/setpriv";

// The BBS account owns the directory and its files.
constexpr const char* bbs = "kvaclbbs";

struct Account {
    const char* name;
    std::vector<const char*> groups; // besides its own
};

// A door program named in access lists, a door in the BBS account's group,
// a sysop in the sysops' group (which the BBS account is not in), a member
// of a set-gid directory's group, and a stranger.
const std::vector<Account>& accounts()
{
    static const std::vector<Account> list {
        { bbs, {} },
        { "kvacldoor1", {} },
        { "kvacldoor2", { bbs } },
        { "kvaclsysop", { "kvaclsysops" } },
        { "kvacluser", { "kvaclusers" } },
        { "nobody", {} },
    };
    return list;
}

// Runs an account tool until it is through: another program making the same
// accounts may hold the account files' lock a moment. Status 9 is a name
// that exists already.
void account_tool(const char* tool, const std::vector<std::string>& args)
{
    for (int attempt = 0;; ++attempt) {
        auto result = run_program(tool, "/", args);
        if (result.status == 0 || result.status == 9)
            return;
        if (attempt == 50)
            throw std::runtime_error(std::string(tool) + " failed: " + result.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void make_accounts()
{
    static bool made = false;
    if (made)
        return;
    for (auto group : { "kvaclsysops", "kvaclusers" })
        account_tool("/usr/sbin/groupadd", { group });
    for (auto const& account : accounts()) {
        if (!::getpwnam(account.name))
            account_tool("/usr/sbin/useradd", { "-M", "-U", "-s", "/usr/sbin/nologin", account.name });
        for (auto group : account.groups)
            account_tool("/usr/sbin/usermod", { "-aG", group, account.name });
    }
    made = true;
}

// The accounts that can read the file's first byte.
Readers readers_of(const std::string& path)
{
    Readers readers;
    for (auto const& account : accounts()) {
        auto read = run_program(setpriv, "/",
            { "--reuid=" + std::string(account.name), "--regid=" + std::to_string(::getpwnam(account.name)->pw_gid),
                "--init-groups", "head", "-c1", path });
        if (read.status == 0 && read.out.size() == 1)
            readers.insert(account.name);
    }
    return readers;
}

std::string shown(const Readers& readers)
{
    std::string text = "{";
    for (auto const& name : readers)
        text += " " + name;
    return text + " }";
}

void change_owner(const std::string& path, const char* owner, const char* group)
{
    auto* account = ::getpwnam(owner);
    auto* entry = ::getgrnam(group);
    if (!account || !entry || ::chown(path.c_str(), account->pw_uid, entry->gr_gid) != 0)
        throw std::runtime_error("chown failed: " + path);
}

struct AccessCase {
    const char* name;
    const char* directory_owner; // the directory's owner and group
    const char* directory_group;
    bool set_gid;                // new files in the directory take its group
    const char* user_file_group; // USERS.BBS is kvaclbbs's, 0640, of this group
    const char* access_list;     // setfacl -m on USERS.BBS, or none
    const char* default_list;    // setfacl -d -m on the directory, or none
    Readers old_readers;         // who can read USERS.BBS before the run
    // KAVUSERS.DAT's own bits, which the export's file never exceeds.
    unsigned change_list_bits;
    // The run cannot give the new files the user file's group: they are
    // for their owner alone, and a warning says so.
    bool group_not_given;
};

const std::string group_warning = "kavusers: USERS.BBS: its group kvaclsysops could not be given to the new files (the "
                                  "run works as kvaclbbs); they are readable by their owner only";

const std::vector<AccessCase> access_cases {
    { "GroupTheOwnerIsNotIn", bbs, bbs, false, "kvaclsysops", nullptr, nullptr, { bbs, "kvaclsysop" }, 0644, true },
    { "SetGidDirectoryOfAnotherGroup", bbs, "kvaclusers", true, bbs, nullptr, nullptr, { bbs, "kvacldoor2" }, 0644,
        false },
    { "SetGidDirectoryAndAGroupTheOwnerIsNotIn", bbs, "kvaclusers", true, "kvaclsysops", nullptr, nullptr,
        { bbs, "kvaclsysop" }, 0644, true },
    { "AccessListWithANamedUserAndANarrowedGroup", bbs, bbs, false, bbs, "u:kvacldoor1:r,g::-,m::r", nullptr,
        { bbs, "kvacldoor1" }, 0644, false },
    // The export keeps to its own file's bits: the list's named door loses it.
    { "AccessListAndAChangeListForItsOwnerAlone", bbs, bbs, false, bbs, "u:kvacldoor1:r,g::-,m::r", nullptr,
        { bbs, "kvacldoor1" }, 0600, false },
    { "DefaultAccessListOnTheDirectory", bbs, bbs, false, bbs, nullptr, "u:kvacldoor1:r", { bbs, "kvacldoor2" },
        0644, false },
    // Root in a directory of its own stays root and can give everything.
    { "RootsDirectoryWithAGroupAndANamedUser", "root", "root", false, "kvaclsysops", "u:kvacldoor1:r", nullptr,
        { bbs, "kvaclsysop", "kvacldoor1" }, 0644, false },
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

bool needs_access_lists(const AccessCase& c) { return c.access_list || c.default_list; }

// A BBS directory whose update drops a user, so that every file of a run is
// made.
void lay_out(const TempDir& dir, const AccessCase& c)
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file({ User("ANNE").security(20), User("BOB").security(30) }));
    dir.write("KAVUSERS.DAT", "BOB,0\r\nANNE,5\r\n");
    dir.write("USERS.BAC", "OLD BACKUP");
    for (auto const& name : dir.names())
        change_owner(dir.file(name), bbs, bbs);
    change_owner(dir.file("USERS.BBS"), bbs, c.user_file_group);
    std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0640));
    std::filesystem::permissions(dir.file("KAVUSERS.DAT"), std::filesystem::perms(c.change_list_bits));
    change_owner(dir.path(), c.directory_owner, c.directory_group);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(c.set_gid ? 02755 : 0755));
    if (c.access_list && run_program(setfacl, "/", { "-m", c.access_list, dir.file("USERS.BBS") }).status != 0)
        throw std::runtime_error("setfacl failed");
    if (c.default_list && run_program(setfacl, "/", { "-d", "-m", c.default_list, dir.path() }).status != 0)
        throw std::runtime_error("setfacl -d failed");
}

// The file system of the test directories keeps access lists.
bool access_lists_kept()
{
    TempDir dir;
    dir.write("PROBE", "");
    return run_program(setfacl, "/", { "-m", "u:nobody:r", dir.file("PROBE") }).status == 0;
}

class NewFilesAccess : public ::testing::TestWithParam<AccessCase> { };

// Every call that gives the temporary file its access comes before the first
// byte written to it.
void expect_access_before_bytes(const std::vector<std::string>& calls, const TempDir& dir, const std::string& name)
{
    auto descriptor = "<" + dir.file(name) + ">";
    std::ptrdiff_t last_access = -1, first_write = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto const& call = calls[i];
        if (call.find(descriptor) == std::string::npos)
            continue;
        bool writes = call.starts_with("write(") || call.starts_with("pwrite64(");
        if (writes && first_write < 0)
            first_write = static_cast<std::ptrdiff_t>(i);
        if (!writes)
            last_access = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_GE(last_access, 0) << name << " was given no access";
    EXPECT_GE(first_write, 0) << name << " was not written";
    EXPECT_LT(last_access, first_write) << name << ": " << calls[static_cast<std::size_t>(last_access)];
}

}

TEST_P(NewFilesAccess, NoAccountReadsANewFileThatCouldNotReadTheUserFile)
{
    auto const& c = GetParam();
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to make accounts and to ask as each";
    if (!std::filesystem::exists(setfacl) || !std::filesystem::exists(setpriv))
        GTEST_SKIP() << "needs setfacl (Debian's acl) and setpriv";
    if (needs_access_lists(c) && !access_lists_kept())
        GTEST_SKIP() << "the file system of the test directories keeps no access lists";
    make_accounts();
    auto strace = usable_strace();
    auto new_readers = c.group_not_given ? Readers { bbs } : c.old_readers;
    struct Step {
        const char* word;
        std::vector<const char*> made;       // the files it leaves
        std::vector<const char*> temporaries; // what they were while it worked
    };
    for (auto const& step : { Step { "UPDATE", { "USERS.BAC", "USERS.BBS" }, { "USERS.BA~", "USERS.TMP" } },
             Step { "READ", { "KAVUSERS.DAT" }, { "KAVUSERS.DA~" } } }) {
        SCOPED_TRACE(step.word);
        TempDir dir;
        lay_out(dir, c);
        ASSERT_EQ(readers_of(dir.file("USERS.BBS")), c.old_readers) << "the world the case means";
        auto trace = dir.path() + ".trace";
        auto traced_calls = "trace=fchown,fchmod,fsetxattr,fremovexattr,write,pwrite64";
        auto result = strace
            ? run_program(*strace, dir.path(), strace_kavusers(trace, { "-y", "-e", traced_calls }, { step.word }))
            : run_kavusers(dir.path(), { step.word });
        EXPECT_EQ(result.status, 0) << result.err;
        if (c.group_not_given)
            EXPECT_TRUE(result.err.find(group_warning + "\n") != std::string::npos) << "no warning: " << result.err;
        else
            EXPECT_TRUE(result.err.find("owner only") == std::string::npos) << result.err;
        for (std::string name : step.made) {
            auto readers = readers_of(dir.file(name));
            EXPECT_TRUE(std::includes(c.old_readers.begin(), c.old_readers.end(), readers.begin(), readers.end()))
                << name << " is read by " << shown(readers);
            bool own_bits_narrower = name == "KAVUSERS.DAT" && (c.change_list_bits & 0077) == 0;
            EXPECT_EQ(readers, own_bits_narrower ? Readers { bbs } : new_readers)
                << name << " is read by " << shown(readers);
        }
        if (strace) {
            std::ifstream in(trace);
            std::vector<std::string> calls;
            for (std::string line; std::getline(in, line);)
                calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
            std::filesystem::remove(trace);
            for (auto name : step.temporaries)
                expect_access_before_bytes(calls, dir, name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AccessNeverWidens, NewFilesAccess, ::testing::ValuesIn(access_cases),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// An access list that cannot be set (the file system refuses it here by
// injection): the new files are their owner's alone, and standard error
// says so.
TEST(NewFilesAccess, AnAccessListThatCannotBeGivenLeavesTheNewFilesToTheirOwner)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to make accounts and to ask as each";
    if (!std::filesystem::exists(setfacl) || !std::filesystem::exists(setpriv))
        GTEST_SKIP() << "needs setfacl (Debian's acl) and setpriv";
    if (!access_lists_kept())
        GTEST_SKIP() << "the file system of the test directories keeps no access lists";
    REQUIRE_STRACE(strace);
    make_accounts();
    auto const& c = *std::find_if(access_cases.begin(), access_cases.end(),
        [](auto const& c) { return std::string(c.name) == "AccessListWithANamedUserAndANarrowedGroup"; });
    for (auto word : { "UPDATE", "READ" }) {
        SCOPED_TRACE(word);
        TempDir dir;
        lay_out(dir, c);
        auto result = run_program(strace, dir.path(),
            strace_kavusers("/dev/null", { "-e", "inject=fsetxattr:error=EOPNOTSUPP" }, { word }));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.err.find("kavusers: USERS.BBS: its access list could not be given to the new files "
                                    "(Operation not supported); they are readable by their owner only\n")
            != std::string::npos)
            << result.err;
        for (auto name : std::string(word) == "UPDATE" ? std::vector { "USERS.BAC", "USERS.BBS" }
                                                       : std::vector { "KAVUSERS.DAT" })
            EXPECT_EQ(readers_of(dir.file(name)), Readers { bbs }) << name;
    }
}

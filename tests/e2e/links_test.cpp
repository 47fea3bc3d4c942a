// The real binary in a BBS directory that another account can write: a run
// started as root works as the directory's owner, and a link or hard link
// planted at any of the program's names reaches no file outside. The tests
// run as root and make the other accounts' world themselves (nobody owns the
// directory; daemon stands for a third account).
#include "kavusers/panels.hpp"
#include "kavusers/run.hpp"
#include "platform/speaker.hpp"
#include "support/run_program.hpp"
#include "support/strace.hpp"
#include "support/temp_dir.hpp"
#include "support/update_faults.hpp"
#include "support/users.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;

namespace {

// Read as a change list, a refused entry whose level is quoted; read as a
// user file, records whose texts are exported.
const std::string secret = [] {
    std::string bytes = "x,SECRET";
    while (bytes.size() < 3 * 184)
        bytes += " SECRET";
    return bytes + "\n";
}();
const std::string foreign_link_reason = "a symbolic link that belongs to another account, which is never followed";

// A BBS directory whose update drops a user, so that every file of a run is
// made: USERS.BA~, USERS.TMP, USERS.BAC.
void lay_out_bbs_in(const std::string& dir, const std::string& left_out)
{
    auto files = std::vector<std::pair<std::string, std::string>> {
        { "KAVUSERS.TMP", "" },
        { "USERS.BBS", user_file({ User("ANNE").security(20), User("BOB").security(30) }) },
        { "KAVUSERS.DAT", "BOB,0\r\nANNE,5\r\n" },
        { "USERS.BAC", "OLD BACKUP" },
    };
    for (auto const& [name, bytes] : files) {
        if (name != left_out)
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
}

void lay_out_bbs(const TempDir& dir, const std::string& left_out)
{
    lay_out_bbs_in(dir.path(), left_out);
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The final screen of a run refused because it cannot work as the
// directory's owner.
const std::string owner_refused_screen = std::string(kavusers::title_line) + "\n" + std::string(kavusers::credit_line)
    + "\n\n\n" + std::string(kavusers::owner_refused_message) + "\n";

struct Owner {
    uid_t uid;
    gid_t gid;
};

Owner account(const char* name)
{
    auto* entry = ::getpwnam(name);
    if (!entry)
        throw std::runtime_error(std::string("no account ") + name);
    return { entry->pw_uid, entry->pw_gid };
}

struct FileState {
    std::string bytes;
    unsigned mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("no file " + path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return { bytes.str(), st.st_mode & 07777u, st.st_uid, st.st_gid };
}

std::string lower(std::string name)
{
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Some byte of the secret is in a file of the directory (not counting a link
// or hard link that is the victim itself).
std::string file_holding_secret(const TempDir& dir, const std::string& victim)
{
    struct stat victim_st {};
    ::stat(victim.c_str(), &victim_st);
    for (auto const& name : dir.names()) {
        struct stat st {};
        if (::lstat(dir.file(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == victim_st.st_ino)
            continue;
        if (dir.read(name).find("SECRET") != std::string::npos)
            return name;
    }
    return "";
}

enum class Planted {
    OwnersLink,       // by the directory's owner: followed, as that owner
    OwnersDangling,   // the same to a name outside that does not exist
    HardLink,         // to a file of root's (only root can make one here)
    OthersLink,       // by a third account: never followed
    OthersDangling,
};

}

TEST(LinksInASharedDirectory, NoNameTheProgramUsesReachesAFileOutside)
{
    SilentTones silent;
    if (!can_drop_privileges() || !::getpwnam("daemon"))
        GTEST_SKIP() << "needs root and the accounts nobody and daemon";
    auto nobody = account("nobody");
    auto daemon = account("daemon");
    struct Name {
        const char* word;
        const char* name;
        bool renamed_over; // a link there may be replaced instead of refused
    } const names[] = {
        { "READ", "KAVUSERS.TMP", false },
        { "READ", "USERS.BBS", false },
        { "READ", "KAVUSERS.DAT", true },
        { "UPDATE", "KAVUSERS.TMP", false },
        { "UPDATE", "USERS.BBS", false },
        { "UPDATE", "KAVUSERS.DAT", false },
        { "UPDATE", "USERS.BA~", false },
        { "UPDATE", "USERS.TMP", false },
        { "UPDATE", "USERS.BAC", true },
    };
    struct Planting {
        const char* what;
        Planted planted;
    } const plantings[] = {
        { "the directory owner's link to a root-only file", Planted::OwnersLink },
        { "the directory owner's dangling link", Planted::OwnersDangling },
        { "a hard link to a root-only file", Planted::HardLink },
        { "another account's link to a file of the directory owner's", Planted::OthersLink },
        { "another account's dangling link", Planted::OthersDangling },
    };
    int runs = 0;
    for (auto const& planting : plantings) {
        for (auto const& name : names) {
            for (bool lower_case : { false, true }) {
                auto on_disk = lower_case ? lower(name.name) : std::string(name.name);
                SCOPED_TRACE(std::string(name.word) + ", " + on_disk + ": " + planting.what);
                TempDir outside, dir;
                // A root-only victim for what the directory's owner plants;
                // one that owner may read and write for a third account's,
                // since only the link rule stands between it and the run.
                bool others = planting.planted == Planted::OthersLink || planting.planted == Planted::OthersDangling;
                Owner victim_owner = others ? nobody : Owner { 0, 0 };
                outside.write("VICTIM", secret);
                ASSERT_EQ(::chmod(outside.file("VICTIM").c_str(), 0640), 0);
                ASSERT_EQ(::chown(outside.file("VICTIM").c_str(), victim_owner.uid, victim_owner.gid), 0);
                ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
                ASSERT_EQ(::chown(outside.path().c_str(), victim_owner.uid, victim_owner.gid), 0);
                auto victim = outside.file("VICTIM");
                auto before = state_of(victim);

                lay_out_bbs(dir, name.name);
                give_to_nobody(dir.path());
                auto link = dir.file(on_disk);
                bool dangling = planting.planted == Planted::OwnersDangling || planting.planted == Planted::OthersDangling;
                if (planting.planted == Planted::HardLink) {
                    ASSERT_EQ(::link(victim.c_str(), link.c_str()), 0);
                } else {
                    auto target = dangling ? outside.file("MADE") : victim;
                    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
                    auto planter = others ? daemon : nobody;
                    ASSERT_EQ(::lchown(link.c_str(), planter.uid, planter.gid), 0);
                }

                auto result = run_kavusers(dir.path(), { name.word });
                ++runs;

                EXPECT_TRUE(state_of(victim) == before) << "the victim changed";
                EXPECT_EQ(outside.names(), std::vector<std::string> { "VICTIM" }) << "a file was made outside";
                EXPECT_EQ(result.out.find("SECRET"), std::string::npos) << result.out;
                EXPECT_EQ(result.err.find("SECRET"), std::string::npos) << result.err;
                EXPECT_EQ(file_holding_secret(dir, victim), "");
                if (others) {
                    bool refused = result.err.find("kavusers: " + std::string(name.name) + ": " + foreign_link_reason)
                        != std::string::npos;
                    bool replaced = !std::filesystem::is_symlink(link);
                    EXPECT_TRUE(refused || (name.renamed_over && replaced)) << result.err;
                    // The export looks at the name before it begins: the
                    // link is left as it is, and the run fails.
                    if (std::string(name.word) == "READ" && std::string(name.name) == "KAVUSERS.DAT") {
                        EXPECT_TRUE(refused && !replaced);
                        EXPECT_EQ(result.status, 2);
                    }
                }
            }
        }
    }
    std::cout << "[ planted  ] " << runs << " runs with a link at one of the program's names\n";
}

// A sysop (here nobody) runs the program in the BBS account's (daemon's)
// directory, which that account may write: the account's own link at
// KAVUSERS.DAT is followed by the link rule, so only the export's rename
// keeps the sysop's file from being overwritten.
TEST(LinksInASharedDirectory, ASysopsExportNeverGoesThroughTheBbsAccountsLink)
{
    SilentTones silent;
    if (!can_drop_privileges() || !::getpwnam("daemon"))
        GTEST_SKIP() << "needs root and the accounts nobody and daemon";
    auto daemon = account("daemon");
    for (bool dangling : { false, true }) {
        for (bool lower_case : { false, true }) {
            SCOPED_TRACE(std::string(dangling ? "a dangling link" : "a link") + (lower_case ? " in lower case" : ""));
            TempDir outside, dir;
            outside.write("VICTIM", secret);
            ASSERT_EQ(::chmod(outside.file("VICTIM").c_str(), 0640), 0);
            ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
            give_to_nobody(outside.path());
            auto victim = outside.file("VICTIM");
            auto before = state_of(victim);
            lay_out_bbs(dir, "KAVUSERS.DAT");
            give_to_nobody(dir.path());
            ASSERT_EQ(::chown(dir.path().c_str(), daemon.uid, daemon.gid), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            auto link = dir.file(lower_case ? "kavusers.dat" : "KAVUSERS.DAT");
            ASSERT_EQ(::symlink((dangling ? outside.file("MADE") : victim).c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), daemon.uid, daemon.gid), 0);

            RunOptions as_sysop;
            as_sysop.as_nobody = true;
            auto result = run_kavusers(dir.path(), { "READ" }, as_sysop);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(state_of(victim) == before) << "the victim changed";
            EXPECT_EQ(outside.names(), std::vector<std::string> { "VICTIM" }) << "a file was made outside";
            EXPECT_FALSE(std::filesystem::is_symlink(link));
        }
    }
}

namespace {

// The calls of a run that show who it works as, in order.
std::vector<std::string> traced_calls(const std::string& strace, const TempDir& dir, const char* word)
{
    auto trace = dir.path() + ".trace";
    auto result = run_program(strace, dir.path(),
        strace_kavusers(trace, { "-e", "trace=setgroups,setresgid,setresuid,openat,newfstatat,unlink,rename" }, { word }));
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
    std::filesystem::remove(trace);
    if (result.status != 0)
        throw std::runtime_error("the traced run failed: " + result.err);
    return lines;
}

// A call on a file of the directory: a name without a slash.
bool names_a_directory_file(const std::string& call)
{
    auto quote = call.find('"');
    if (quote == std::string::npos)
        return false;
    auto end = call.find('"', quote + 1);
    auto path = call.substr(quote + 1, end - quote - 1);
    return !path.empty() && path != "." && path.find('/') == std::string::npos;
}

}

TEST(RunAsDirectoryOwner, RootWorksAsTheOwnerBeforeItTouchesAFileOfTheDirectory)
{
    SilentTones silent;
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to work as the directory's owner";
    REQUIRE_STRACE(strace);
    auto nobody = account("nobody");
    for (bool owned_by_nobody : { true, false }) {
        for (auto word : { "READ", "UPDATE" }) {
            SCOPED_TRACE(std::string(word) + (owned_by_nobody ? " in nobody's directory" : " in root's directory"));
            TempDir dir;
            lay_out_bbs(dir, "");
            if (owned_by_nobody)
                give_to_nobody(dir.path());
            auto calls = traced_calls(strace, dir, word);
            auto first_file_call = std::find_if(calls.begin(), calls.end(), names_a_directory_file);
            ASSERT_NE(first_file_call, calls.end());
            auto index_of = [&](const std::string& start) {
                return std::find_if(calls.begin(), calls.end(), [&](auto const& call) {
                    return call.starts_with(start) && call.ends_with("= 0");
                });
            };
            auto id = std::to_string(nobody.uid), group = std::to_string(nobody.gid);
            auto groups = index_of("setgroups(");
            auto gid = index_of("setresgid(" + group + ", " + group + ", " + group + ")");
            auto uid = index_of("setresuid(" + id + ", " + id + ", " + id + ")");
            if (!owned_by_nobody) {
                EXPECT_EQ(uid, calls.end()) << "root in its own directory stays root";
                EXPECT_EQ(index_of("setgroups("), calls.end());
                continue;
            }
            ASSERT_NE(uid, calls.end());
            EXPECT_TRUE(groups < gid && gid < uid) << "groups, group, user, in that order";
            EXPECT_TRUE(uid < first_file_call) << *first_file_call;
            // What the run made is nobody's, made as nobody.
            for (auto name : { "KAVUSERS.DAT", "USERS.BBS" }) {
                struct stat st {};
                ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, nobody.uid) << name;
            }
        }
    }
}

// The tone device is opened at the first tone, after the switch, with the
// owner's rights alone: here a sound card whose output only root may write
// stays silent, and one the owner may write records what the owner made.
TEST(RunAsDirectoryOwner, TheToneDeviceIsOpenedAsTheOwnerAfterTheSwitch)
{
    if (!can_drop_privileges() || !platform::sound_card_built_in())
        GTEST_SKIP() << "needs root and a build with the sound card";
    for (bool owner_may_write : { false, true }) {
        SCOPED_TRACE(owner_may_write ? "a recording the owner may write" : "a recording only root may write");
        TempDir dir, recordings;
        lay_out_bbs(dir, "");
        give_to_nobody(dir.path());
        if (owner_may_write)
            give_to_nobody(recordings.path());
        ASSERT_EQ(::chmod(recordings.path().c_str(), 0700), 0);
        auto wav = recordings.file("tones.wav");
        auto result = run_program("/usr/bin/env", dir.path(),
            { "KAVUSERS_SOUND=alsa", "ALSA_CONFIG_PATH=" KAVUSERS_SOURCE_DIR "/tests/tools/alsa-wav.conf",
                "TONE_WAV=" + wav, KAVUSERS_BINARY, "UPDATE" });
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        if (!owner_may_write) {
            EXPECT_FALSE(recordings.exists("tones.wav")) << "the sound card was opened as root";
            continue;
        }
        ASSERT_TRUE(recordings.exists("tones.wav"));
        EXPECT_EQ(state_of(wav).uid, account("nobody").uid);
        // The header alone is 44 bytes; the tones follow it.
        EXPECT_GT(recordings.read("tones.wav").size(), 44u);
    }
}

// A refusal before any file still writes the final screen, and the
// directory's name (here with an escape sequence and a bell in it) reaches
// standard error escaped.
TEST(RunAsDirectoryOwner, AnOwnerWithoutAnAccountEndsTheRunBeforeAnyFile)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root";
    constexpr uid_t no_account = 54321;
    if (::getpwuid(no_account))
        GTEST_SKIP() << "user id 54321 has an account here";
    TempDir parent;
    auto bbs = parent.file("bbs\x1B[2J\a");
    std::filesystem::create_directory(bbs);
    lay_out_bbs_in(bbs, "KAVUSERS.DAT");
    ASSERT_EQ(::chown(bbs.c_str(), no_account, no_account), 0);
    auto names = names_in(bbs);
    auto result = run_kavusers(bbs, { "READ" });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, owner_refused_screen);
    EXPECT_EQ(result.err,
        "kavusers: " + parent.path() + "/bbs\\x1B[2J\\x07"
            + ": owned by user id 54321, which has no entry in the user database, so a run as root cannot work as its "
              "owner (nothing was done)\n");
    EXPECT_EQ(names_in(bbs), names);
}

// Each step of becoming the owner checked: one that fails, or a way back to
// root that is still open afterwards, ends the run before any file.
TEST(RunAsDirectoryOwner, AFailedSwitchEndsTheRunBeforeAnyFile)
{
    SilentTones silent;
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to work as the directory's owner";
    REQUIRE_STRACE(strace);
    struct Case {
        const char* injected;
        const char* said;
    } const cases[] = {
        { "setgroups:error=EPERM", "setgroups: Operation not permitted" },
        { "setresgid:error=EPERM", "setresgid: Operation not permitted" },
        { "setresuid:error=EAGAIN:when=1", "setresuid: Resource temporarily unavailable" },
        // The attempt to become root again seems to succeed.
        { "setresuid:retval=0:when=2", "the check afterwards: Operation not permitted" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.injected);
        TempDir dir;
        lay_out_bbs(dir, "");
        give_to_nobody(dir.path());
        auto names = dir.names();
        auto users = dir.read("USERS.BBS");
        auto result = run_program(strace, dir.path(),
            strace_kavusers("/dev/null", { "-e", std::string("inject=") + c.injected }, { "UPDATE" }));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, owner_refused_screen);
        EXPECT_EQ(result.err,
            "kavusers: " + dir.path() + ": cannot work as its owner, user nobody: " + c.said + " (nothing was done)\n");
        EXPECT_EQ(dir.names(), names);
        EXPECT_EQ(dir.read("USERS.BBS"), users);
    }
}

namespace {

// A link made by root, or by nobody (the BBS account) when `by_account`.
void plant_link(const std::string& target, const std::string& link, bool by_account)
{
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("no link " + link);
    auto owner = by_account ? account("nobody") : Owner { 0, 0 };
    if (::lchown(link.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("no owner for " + link);
}

}

// Root works in its own directory, whose names are root's links into the
// BBS account's (nobody's) data directory; there the account makes a name
// lead on, by a link of its own, to a root-only file. Every link of a chain
// is judged: one of the account's, at the end or in a directory on the
// way, makes the name unusable.
TEST(LinksInASharedDirectory, EveryLinkOfAChainIsJudged)
{
    SilentTones silent;
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to give links to another account";
    struct Chain {
        const char* what;
        // Makes data/NAME lead to vault/SECRET.
        void (*lead)(const TempDir& data, const TempDir& vault, const std::string& name);
    } const chains[] = {
        { "the account's link to the secret",
            [](const TempDir& data, const TempDir& vault, const std::string& name) {
                plant_link(vault.file("SECRET"), data.file(name), true);
            } },
        { "the account's relative link to a root link to the secret",
            [](const TempDir& data, const TempDir& vault, const std::string& name) {
                plant_link(vault.file("SECRET"), data.file("ROOTS"), false);
                plant_link("./ROOTS", data.file(name), true);
            } },
        { "a root link through the account's link to the vault",
            [](const TempDir& data, const TempDir& vault, const std::string& name) {
                plant_link(vault.path(), data.file("VAULT"), true);
                plant_link("VAULT/SECRET", data.file(name), false);
            } },
    };
    struct Name {
        const char* word;
        const char* name;
        int status; // a user file that cannot be used; a change list that cannot be read
    } const names[] = { { "READ", "USERS.BBS", 2 }, { "UPDATE", "USERS.BBS", 2 }, { "UPDATE", "KAVUSERS.DAT", 1 } };
    for (auto const& chain : chains) {
        for (auto const& name : names) {
            SCOPED_TRACE(std::string(name.word) + " with " + name.name + " root's link to " + chain.what);
            TempDir dir, data, vault;
            vault.write("SECRET", secret);
            ASSERT_EQ(::chmod(vault.file("SECRET").c_str(), 0600), 0);
            ASSERT_EQ(::chmod(vault.path().c_str(), 0700), 0);
            auto before = state_of(vault.file("SECRET"));
            lay_out_bbs(dir, name.name);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            ASSERT_EQ(::chmod(data.path().c_str(), 0755), 0);
            give_to_nobody(data.path());
            chain.lead(data, vault, name.name);
            plant_link(data.file(name.name), dir.file(name.name), false);

            auto result = run_kavusers(dir.path(), { name.word });

            EXPECT_EQ(result.status, name.status) << result.err;
            EXPECT_NE(result.err.find("kavusers: " + std::string(name.name) + ": " + foreign_link_reason),
                std::string::npos)
                << result.err;
            EXPECT_EQ(result.out.find("SECRET"), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find("SECRET"), std::string::npos) << result.err;
            EXPECT_EQ(file_holding_secret(dir, vault.file("SECRET")), "");
            EXPECT_EQ(file_holding_secret(data, vault.file("SECRET")), "");
            EXPECT_TRUE(state_of(vault.file("SECRET")) == before);
            EXPECT_EQ(vault.names(), std::vector<std::string> { "SECRET" });
        }
    }
}

#ifdef USERSBBS_BINARY

// usersbbs run by root in the BBS account's directory, where the account
// (nobody) made USERS.BBS and KAVUSERS.DAT links to root-only files: it
// opens them under kavusers' link rule (and works as the account, which
// may not read them), so nothing of theirs is shown, named in the
// directory or by a path from elsewhere.
TEST(LinksInASharedDirectory, UsersbbsShowsNothingOfARootOnlyFileThroughTheAccountsLinks)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to give links to another account";
    struct Command {
        std::vector<std::string> words;
        bool from_elsewhere;
    } const commands[] = {
        { { "list" }, false },
        { { "changes" }, false },
        { { "changes", "KAVUSERS.DAT", "USERS.BBS" }, false },
        { { "list", "{dir}/USERS.BBS" }, true },
        { { "changes", "{dir}/KAVUSERS.DAT", "{dir}/USERS.BBS" }, true },
    };
    for (auto const& command : commands) {
        TempDir dir, vault, elsewhere;
        vault.write("USERS", secret);
        vault.write("LIST", secret);
        for (auto name : { "USERS", "LIST" })
            ASSERT_EQ(::chmod(vault.file(name).c_str(), 0600), 0);
        ASSERT_EQ(::chmod(vault.path().c_str(), 0700), 0);
        dir.write("KAVUSERS.TMP", "");
        give_to_nobody(dir.path());
        plant_link(vault.file("USERS"), dir.file("USERS.BBS"), true);
        plant_link(vault.file("LIST"), dir.file("KAVUSERS.DAT"), true);
        std::vector<std::string> words;
        std::string shown;
        for (auto word : command.words) {
            if (word.starts_with("{dir}"))
                word = dir.path() + word.substr(5);
            words.push_back(word);
            shown += " " + word;
        }
        SCOPED_TRACE("usersbbs" + shown);
        auto result = run_program(USERSBBS_BINARY, command.from_elsewhere ? elsewhere.path() : dir.path(), words);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(result.out.find("SECRET"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("SECRET"), std::string::npos) << result.err;
        // Refused by the link rule, or (working as the account) by the system.
        EXPECT_TRUE(result.err.starts_with("usersbbs: " + foreign_link_reason + " (open ")
            || result.err.starts_with("usersbbs: Permission denied (open "))
            << result.err;
    }
}

#endif

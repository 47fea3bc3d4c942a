// The real file layer in a fresh directory: DOS names in any case, the lock
// on a file, and which files count as writable.
#include "platform/failure.hpp"
#include "platform/files.hpp"
#include "support/results.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace test_support;

namespace {

// The bytes of `name` as the file layer opens it; "" when it cannot.
std::string read_through(platform::Files& files, std::string_view name)
{
    // A failure and an empty file both give "", so callers use files with some content and check
    // the error number separately. At most 64 bytes come back, enough for the short texts written
    // here.
    auto file = files.open(name, platform::OpenMode::ReadOnly);
    if (file.failed())
        return "";
    std::string bytes(64, '\0');
    auto got = file.value()->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    if (got.failed())
        return "";
    // Cuts off the zero bytes the buffer was filled with, so that the result compares equal to the
    // text written.
    bytes.resize(got.value());
    return bytes;
}

}

// Each file present holds its own name as its content, so the bytes read through USERS.BBS tell
// which of the files was opened.
TEST(FileNames, TheExactNameWinsElseTheOneNameInAnotherCaseElseNone)
{
    struct Case {
        const char* what;
        std::vector<const char*> present;
        const char* opened; // whose bytes the name opens; nullptr: none
        // Set when several files match in other cases and none exactly. That differs from a
        // missing file: operations fail with PathAccess instead of status reporting that nothing
        // exists.
        bool unusable = false;
    } const cases[] = {
        { "exact name", { "USERS.BBS" }, "USERS.BBS" },
        { "lower case", { "users.bbs" }, "users.bbs" },
        { "mixed case", { "Users.Bbs" }, "Users.Bbs" },
        { "exact and lower case: exact wins", { "USERS.BBS", "users.bbs" }, "USERS.BBS" },
        { "exact and two others: exact wins", { "USERS.BBS", "users.bbs", "Users.Bbs" }, "USERS.BBS" },
        { "two others, none exact: unusable", { "Users.Bbs", "users.bbs" }, nullptr, true },
        { "only other names: missing", { "USERS.BB", "USERS.BBS.OLD", "XUSERS.BBS" }, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (auto name : c.present)
            dir.write(name, name);
        // The file layer is given bare names, so the test has to stand in the directory for them
        // to be found there.
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        EXPECT_EQ(read_through(*files, "USERS.BBS"), c.opened ? c.opened : "");
        if (c.unusable) {
            // Never guessed: every operation on the name fails.
            EXPECT_FAILURE(files->status("USERS.BBS"), platform::ErrorNumber::PathAccess);
            EXPECT_FAILURE(files->remove("USERS.BBS"), platform::ErrorNumber::PathAccess);
            EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateOrTruncate), platform::ErrorNumber::PathAccess);
            EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateExclusive), platform::ErrorNumber::PathAccess);
            EXPECT_FAILURE(files->open_locked("USERS.BBS"), platform::ErrorNumber::PathAccess);
            // The source of the rename must exist, or the call could fail for want of it and say
            // nothing about the ambiguous target.
            dir.write("NEW.TMP", "new");
            EXPECT_FAILURE(files->rename("NEW.TMP", "USERS.BBS"), platform::ErrorNumber::PathAccess);
            EXPECT_FAILURE(files->rename("USERS.BBS", "OTHER.BBS"), platform::ErrorNumber::PathAccess);
        } else {
            // A missing name is a successful status with exists false, not a failure, so value_of
            // is right even for the case where only other names are present.
            EXPECT_EQ(value_of(files->status("USERS.BBS")).exists, c.opened != nullptr);
        }
        for (auto name : c.present)
            EXPECT_EQ(dir.read(name), name) << "nothing written";
    }
}

// The kernel's protected_symlinks rule for a directory others may write: a
// link is followed only when it is the process's own or the directory
// owner's, and with root's rights only root's; any other makes its name
// unusable, but is replaced by a rename.
TEST(FileNames, ALinkOfAnotherAccountIsNeverFollowed)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "only root can give links to other accounts";
    auto* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Any account that is neither root, which runs the test, nor nobody, which owns some of the
    // directories.
    constexpr uid_t daemon_uid = 1;
    struct Case {
        const char* what;
        // The name the link has on disk. The operations ask for USERS.BBS throughout, so the cases
        // also cover links found through another case.
        const char* link_name;
        uid_t link_owner;
        // When set, the directory is given to nobody; otherwise it stays with root. Together with
        // link_owner this decides the outcome: root's link is followed in both kinds of directory,
        // while nobody's link is refused even where nobody owns the directory, because the process
        // has root's rights.
        bool directory_of_nobody;
        bool followed;
    } const cases[] = {
        { "the process's own", "USERS.BBS", 0, false, true },
        { "the directory owner's, for root", "users.bbs", nobody->pw_uid, true, false },
        { "root's in a directory of nobody's", "Users.Bbs", 0, true, true },
        { "another account's", "USERS.BBS", daemon_uid, false, false },
        { "another account's, in lower case", "users.bbs", nobody->pw_uid, false, false },
        { "another account's in a directory of nobody's", "Users.Bbs", daemon_uid, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The target lies in a directory of its own, so that a write or a new file that went
        // through the link shows up there.
        TempDir outside, dir;
        outside.write("VICTIM", "victim");
        ASSERT_EQ(::symlink(outside.file("VICTIM").c_str(), dir.file(c.link_name).c_str()), 0);
        // lchown changes the owner of the link itself, where chown would follow it and change
        // VICTIM. A group of -1 leaves the group as it is.
        ASSERT_EQ(::lchown(dir.file(c.link_name).c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
        if (c.directory_of_nobody) {
            ASSERT_EQ(::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        dir.write("NEW.TMP", "new");
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        EXPECT_EQ(read_through(*files, "USERS.BBS"), c.followed ? "victim" : "");
        if (!c.followed) {
            // Opened without EXPECT_FAILURE because the reason is wanted too: the user must be
            // told that the link's owner is the trouble, not the file's permissions.
            auto opened = files->open("USERS.BBS", platform::OpenMode::ReadOnly);
            ASSERT_TRUE(opened.failed());
            EXPECT_EQ(opened.failure().reason().view(), "a symbolic link that belongs to another account, which is never followed");
            // The error is PermissionDenied here, which keeps a distrusted link apart from a name
            // that is ambiguous in its case, where PathAccess is expected.
            EXPECT_FAILURE(files->status("USERS.BBS"), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateOrTruncate), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateExclusive), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->open_locked("USERS.BBS"), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->remove("USERS.BBS"), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->rename("USERS.BBS", "OTHER.BBS"), platform::ErrorNumber::PermissionDenied);
            // The link itself goes; what it pointed to stays.
            value_of(files->rename("NEW.TMP", "USERS.BBS"));
            // Read by the link's own name: the new file takes over the case found on disk, so a
            // link users.bbs becomes a file users.bbs.
            EXPECT_EQ(dir.read(c.link_name), "new");
            // Reading "new" alone would also fit a write through the link, so the link must be
            // gone as well.
            EXPECT_FALSE(std::filesystem::is_symlink(dir.file(c.link_name)));
        } else {
            // A link that may be read through is still never emptied.
            EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateOrTruncate), platform::ErrorNumber::PermissionDenied);
        }
        // Checked for followed links too: neither reading nor a refused truncation may alter the
        // target or leave anything beside it.
        EXPECT_EQ(outside.read("VICTIM"), "victim");
        EXPECT_EQ(outside.names(), std::vector<std::string> { "VICTIM" });
    }
}

// A chain of trusted links is followed to its end, relative targets from
// their own link's directory, up to eight links; a loop or a longer chain
// is refused, and so is any chain that meets another account's link, in
// a directory on the way too.
TEST(FileNames, EveryLinkOfAChainIsJudged)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "only root can give links to other accounts";
    constexpr uid_t daemon_uid = 1;
    // Makes a link at `at` that points to `target`, owned by root unless told otherwise. An ASSERT
    // that fails leaves only this lambda, not the test that called it.
    auto link = [](const std::string& target, const std::string& at, uid_t owner = 0) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
        ASSERT_EQ(::lchown(at.c_str(), owner, static_cast<gid_t>(-1)), 0);
    };
    struct Case {
        const char* what;
        // Builds the chain from USERS.BBS in dir towards VICTIM in outside. VICTIM is written
        // before this is called; the rest of the chain is up to the case.
        std::function<void(const TempDir& dir, const TempDir& outside)> make;
        const char* read; // nullptr: refused
        // Matters only when read is nullptr. Most refusals here are about an owner; a chain that
        // is too long or loops gives PathAccess instead.
        platform::ErrorNumber refusal = platform::ErrorNumber::PermissionDenied;
    } const cases[] = {
        { "two links, the second relative to its own directory",
            [&](const TempDir& dir, const TempDir& outside) {
                link(outside.file("HOP"), dir.file("USERS.BBS"));
                // Resolved from the directory of HOP, not from the working directory, which has no
                // sub. The directory sub must exist, as the path passes through it before going
                // back up.
                link("sub/../VICTIM", outside.file("HOP"));
                std::filesystem::create_directory(outside.file("sub"));
            },
            "victim" },
        { "eight links",
            [&](const TempDir& dir, const TempDir& outside) {
                // USERS.BBS leads to L1, the loop links L1 to L2 and so on up to L6 to L7, and L7
                // leads to VICTIM: 1 + 6 + 1 = 8 links, the most that is followed.
                link(outside.file("L1"), dir.file("USERS.BBS"));
                for (int i = 1; i < 7; ++i)
                    link("L" + std::to_string(i + 1), outside.file("L" + std::to_string(i)));
                link("VICTIM", outside.file("L7"));
            },
            "victim" },
        { "nine links",
            [&](const TempDir& dir, const TempDir& outside) {
                // The same chain with one link more: USERS.BBS, then L1 to L8, is 9 links. All
                // belong to root, so only the length can be the ground for refusal.
                link(outside.file("L1"), dir.file("USERS.BBS"));
                for (int i = 1; i < 8; ++i)
                    link("L" + std::to_string(i + 1), outside.file("L" + std::to_string(i)));
                link("VICTIM", outside.file("L8"));
            },
            nullptr, platform::ErrorNumber::PathAccess },
        { "a loop", [&](const TempDir& dir, const TempDir&) { link("USERS.BBS", dir.file("USERS.BBS")); }, nullptr,
            platform::ErrorNumber::PathAccess },
        { "another account's link second",
            [&](const TempDir& dir, const TempDir& outside) {
                // The first link is root's and would pass alone, so judging only the name that was
                // opened would miss the second.
                link(outside.file("HOP"), dir.file("USERS.BBS"));
                link("VICTIM", outside.file("HOP"), daemon_uid);
            },
            nullptr },
        { "another account's link last of three",
            [&](const TempDir& dir, const TempDir& outside) {
                link(outside.file("HOP"), dir.file("USERS.BBS"));
                link("HOP2", outside.file("HOP"));
                // Two trusted links come first, so the owner must be looked at again at the last
                // step of the chain.
                link("VICTIM", outside.file("HOP2"), daemon_uid);
            },
            nullptr },
        { "another account's link to a directory on the way",
            [&](const TempDir& dir, const TempDir& outside) {
                link(outside.file("IN/VICTIM"), dir.file("USERS.BBS"));
                // IN points to its own directory, so IN/VICTIM does reach the plain file. Neither
                // USERS.BBS nor VICTIM belongs to another account; only the link in the middle of
                // the path does.
                link(".", outside.file("IN"), daemon_uid);
            },
            nullptr },
        { "another account's link to a directory a relative target goes through",
            [&](const TempDir& dir, const TempDir& outside) {
                link("IN/VICTIM", dir.file("USERS.BBS"));
                // The same trap on a relative target: it is resolved from dir, where IN is another
                // account's link leading out to the directory that holds VICTIM.
                link(outside.path(), dir.file("IN"), daemon_uid);
            },
            nullptr },
        { "a target that ends in a slash, which names a directory, not the file",
            [&](const TempDir& dir, const TempDir& outside) { link(outside.file("VICTIM") + "/", dir.file("USERS.BBS")); },
            nullptr, platform::ErrorNumber::FileNotFound },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outside, dir;
        outside.write("VICTIM", "victim");
        c.make(dir, outside);
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        // Any failure reads as "", so a refused case goes on below to check which error it was.
        EXPECT_EQ(read_through(*files, "USERS.BBS"), c.read ? c.read : "");
        if (c.read)
            continue;
        EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::ReadOnly), c.refusal);
        // Removing and looking at the name are checked only for links refused because of their
        // owner; for the other refusals just the error from opening is laid down.
        if (c.refusal == platform::ErrorNumber::PermissionDenied) {
            EXPECT_FAILURE(files->status("USERS.BBS"), platform::ErrorNumber::PermissionDenied);
            EXPECT_FAILURE(files->remove("USERS.BBS"), platform::ErrorNumber::PermissionDenied);
        }
    }
}

// A link, even the run's own, leads only to a plain file: what else it names
// is refused before it is opened, since opening a device can act.
TEST(FileNames, AChainEndsOnlyAtAPlainFileAndNothingElseIsOpened)
{
    TempDir dir, outside;
    ASSERT_EQ(::mkfifo(outside.file("FIFO").c_str(), 0600), 0);
    // With a reader present, an opening for writing would not block the test. It is opened before
    // the watch is set, so this opening is not reported as an event.
    int reader = ::open(outside.file("FIFO").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory(outside.file("DIR"));
    // Non-blocking, so that reading when there are no events returns -1 at once. That is the
    // result hoped for, and a blocking read would hang on it.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (auto name : { "FIFO", "DIR" })
        ASSERT_GE(::inotify_add_watch(watch, outside.file(name).c_str(), IN_OPEN), 0);
    // Both targets are refused, but with different errors: a FIFO is the wrong kind of file, a
    // directory cannot be opened as a file at all.
    struct Case {
        const char* target;
        platform::ErrorNumber refusal;
    } const cases[] = {
        { "FIFO", platform::ErrorNumber::BadFileMode },
        { "DIR", platform::ErrorNumber::PathAccess },
    };
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        // Removes the link from the round before, not its target. In the first round there is
        // nothing to remove, which this call does not treat as an error.
        std::filesystem::remove(dir.file("USERS.BBS"));
        std::filesystem::create_symlink(outside.file(c.target), dir.file("USERS.BBS"));
        for (auto mode : { platform::OpenMode::ReadOnly, platform::OpenMode::ReadToReplace })
            EXPECT_FAILURE(files->open("USERS.BBS", mode), c.refusal);
        // A new file is never made through a link: the name is taken.
        EXPECT_FAILURE(files->open("USERS.BBS", platform::OpenMode::CreateExclusive, 0600),
            platform::ErrorNumber::FileExists);
        // The kernel writes inotify_event records into the buffer, hence the alignment. A positive
        // count from read means that a watched target was opened; 0 or -1 means it was left alone.
        alignas(struct inotify_event) char events[4096];
        EXPECT_LE(::read(watch, events, sizeof events), 0) << "opened";
    }
    ::close(watch);
    ::close(reader);
}

// Only a user file whose name is wholly in lower case turns the new names to lower case. With a
// mixed name, a name in capitals or no user file, they stay as given.
TEST(FileNames, NewFilesFollowTheCaseOfTheUserFile)
{
    struct Case {
        const char* user_file;
        std::vector<std::string> after;
    } const cases[] = {
        { "users.bbs", { "kavusers.dat", "users.bac", "users.bbs" } },
        { "USERS.BBS", { "KAVUSERS.DAT", "USERS.BAC", "USERS.BBS" } },
        { "Users.Bbs", { "KAVUSERS.DAT", "USERS.BAC", "Users.Bbs" } },
        { "users.BBS", { "KAVUSERS.DAT", "USERS.BAC", "users.BBS" } },
        { nullptr, { "KAVUSERS.DAT", "USERS.BAC" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.user_file ? c.user_file : "no user file");
        TempDir dir;
        if (c.user_file)
            dir.write(c.user_file, "users");
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        // Until name_new_files_like has been called, the layer does not look at the user file's
        // case. The file made here is removed again so that the next exclusive creation finds the
        // name free.
        EXPECT_EQ(value_of(files->open("USERS.TMP", platform::OpenMode::CreateExclusive))->name(), "USERS.TMP")
            << "the name as given until told otherwise";
        value_of(files->remove("USERS.TMP"));
        // Must come before the files are made, since it decides how their names are written. It
        // also succeeds when there is no user file, as the last case shows.
        value_of(files->name_new_files_like("USERS.BBS"));
        value_of(value_of(files->open("USERS.TMP", platform::OpenMode::CreateExclusive))->close());
        value_of(value_of(files->open("KAVUSERS.DAT", platform::OpenMode::CreateOrTruncate))->close());
        // A name that exists in any case is taken as it is, never made anew.
        EXPECT_FAILURE(files->open("USERS.TMP", platform::OpenMode::CreateExclusive), platform::ErrorNumber::FileExists);
        // Source and target are handled differently: USERS.TMP is found in the case it was made
        // in, while USERS.BAC does not exist yet and so follows the user file. With users.bbs,
        // users.tmp becomes users.bac.
        value_of(files->rename("USERS.TMP", "USERS.BAC"));
        auto expected = c.after;
        // The lists are compared position by position, so the order in which the table names the
        // files must not matter.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected);
    }
}

// The names on disk differ in case from the names given, and each operation must act on the
// existing file rather than make a second one beside it.
TEST(FileNames, OperationsTakeTheFileInTheCaseItHas)
{
    TempDir dir;
    dir.write("users.tmp", "new users");
    dir.write("Users.Bbs", "old users");
    dir.write("kavusers.DAT", "old export");
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    // The target keeps its own name; the name given is only what is looked for.
    value_of(files->rename("USERS.TMP", "USERS.BBS"));
    // Two files, not three: users.tmp is gone and no USERS.BBS has appeared next to Users.Bbs.
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "Users.Bbs", "kavusers.DAT" }));
    EXPECT_EQ(dir.read("Users.Bbs"), "new users");
    value_of(value_of(files->open("KAVUSERS.DAT", platform::OpenMode::CreateOrTruncate))->close());
    // Truncated in place under its old name, since an existing file in another case counts as the
    // file asked for.
    EXPECT_EQ(dir.read("kavusers.DAT"), "");
    // The match is not tied to capitals: a name given in lower case finds kavusers.DAT as well.
    EXPECT_TRUE(value_of(files->status("kavusers.dat")).exists);
    value_of(files->remove("USERS.BBS"));
    EXPECT_EQ(dir.names(), std::vector<std::string> { "kavusers.DAT" });
    // With the file gone nothing matches in any case, so the error is FileNotFound and not the
    // PathAccess of an ambiguous name.
    EXPECT_FAILURE(files->remove("USERS.BBS"), platform::ErrorNumber::FileNotFound);
}

TEST(FileLock, HeldUntilClosedAndRefusedToEveryOtherOpening)
{
    TempDir dir;
    dir.write("kavusers.tmp", "marker");
    ChangeDirectory cd(dir.path());
    auto files = platform::make_files();
    // The result must be kept in a variable: the lock lasts as long as the file in it is open, and
    // the test closes it only near the end.
    auto first = value_of(files->open_locked("KAVUSERS.TMP"));
    ASSERT_EQ(first.state, platform::LockState::Held) << first.reason();
    EXPECT_FALSE(first.file->writable());
    // Another opening is another holder, in this process as in another one.
    auto second = value_of(files->open_locked("KAVUSERS.TMP"));
    // A lock held by someone else is a normal answer given in the state, not a failure, which is
    // why value_of is used on it.
    EXPECT_EQ(second.state, platform::LockState::HeldElsewhere);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit, so it runs neither the rest of the tests nor the
        // destructors that would clean up the parent's directory. Its exit code carries the
        // answer: 0 when the lock was seen as held elsewhere.
        auto other = platform::make_files()->open_locked("KAVUSERS.TMP");
        ::_exit(!other.failed() && other.value().state == platform::LockState::HeldElsewhere ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal must not count as success, so a normal exit is asked for before
    // its code is looked at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock is not the marker's own: a marker deleted and made anew
    // lets no second holder in.
    std::filesystem::remove(dir.file("kavusers.tmp"));
    dir.write("kavusers.tmp", "marker");
    // The file under the name is now a new one, yet the first holder still keeps others out.
    EXPECT_EQ(value_of(files->open_locked("KAVUSERS.TMP")).state, platform::LockState::HeldElsewhere);

    value_of(first.file->close());
    // Closing is what frees the lock. The marker itself must come through all the openings with
    // its content unchanged.
    EXPECT_EQ(value_of(files->open_locked("KAVUSERS.TMP")).state, platform::LockState::Held);
    EXPECT_EQ(dir.read("kavusers.tmp"), "marker");
    // Locking does not create a missing marker: it fails, and the caller learns that there is
    // none.
    EXPECT_FAILURE(files->open_locked("NOSUCH.TMP"), platform::ErrorNumber::FileNotFound);
}

// Only the owner's write bit, 0200, counts. Mode 0464 lets the group write and 0066 the group and
// others, yet both are read-only here, while 0200 alone is enough.
TEST(FileStatus, AFileItsOwnerMayNotWriteIsReadOnlyForEveryone)
{
    struct Case {
        unsigned bits;
        bool may_write;
    } const cases[] = { { 0644, true }, { 0600, true }, { 0200, true }, { 0444, false }, { 0464, false }, { 0066, false } };
    for (auto const& c : cases) {
        // The trace shows the mode in decimal: 0644 appears as 420.
        SCOPED_TRACE(std::to_string(c.bits));
        TempDir dir;
        dir.write("USERS.BBS", "users");
        std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(c.bits));
        ChangeDirectory cd(dir.path());
        // Root included: the kernel would let it write, the owner's bit says no.
        auto files = platform::make_files();
        EXPECT_EQ(value_of(files->status("USERS.BBS")).may_write, c.may_write);
        // The same from the open file itself, which is what a run goes by.
        auto file = value_of(files->open("USERS.BBS", platform::OpenMode::ReadOnly));
        EXPECT_EQ(value_of(file->status()).may_write, c.may_write);
    }
}

// Compares what the open file reported at first with what its name reports later. Reading must not
// count as a change, while new content, a new file or no file must.
TEST(FileStatus, TheOpenFileIsTheSameFileAsItsNameUntilAnotherProgramChangesEither)
{
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        bool same;
    } const cases[] = {
        { "untouched", [](const TempDir&) {}, true },
        { "read", [](const TempDir& dir) { (void)dir.read("USERS.BBS"); }, true },
        { "a byte rewritten in place",
            [](const TempDir& dir) {
                // Opening for both reading and writing keeps the content, where writing alone
                // would empty the file. The result is usXrs: same file, same size, so only its
                // times tell. The stream closes when the lambda returns, before the second look.
                std::fstream file(dir.file("USERS.BBS"), std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(2);
                file << 'X';
            },
            false },
        { "appended to", [](const TempDir& dir) { std::ofstream(dir.file("USERS.BBS"), std::ios::app) << "more"; }, false },
        { "replaced by a copy",
            [](const TempDir& dir) {
                // The copy has the same bytes and length as the original, so comparing contents
                // could not tell them apart; it is a different file under the same name.
                dir.write("OTHER", "users");
                std::filesystem::rename(dir.file("OTHER"), dir.file("USERS.BBS"));
            },
            false },
        { "removed", [](const TempDir& dir) { std::filesystem::remove(dir.file("USERS.BBS")); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("USERS.BBS", "users");
        ChangeDirectory cd(dir.path());
        auto files = platform::make_files();
        auto file = value_of(files->open("USERS.BBS", platform::OpenMode::ReadOnly));
        auto before = value_of(file->status());
        // One look goes through the open file and the other through the name, and they must agree
        // before anything has changed.
        EXPECT_TRUE(platform::same_file(before, value_of(files->status("USERS.BBS"))));
        // Past the clock's grain, so that a write shows in the times.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(dir);
        EXPECT_EQ(platform::same_file(before, value_of(files->status("USERS.BBS"))), c.same);
    }
}

// The open file's write permission comes from its mode and this process's
// credentials (owner, group, others, in that order of precedence), looked at
// here as nobody, for whom they hold.
TEST(FileStatus, TheOpenFilesWritePermissionFollowsTheModeForAnUnprivilegedProcess)
{
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run as nobody";
    auto* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The first class that fits decides, even if a later one would allow more. For mode 0466 an
    // owner has only 4 and may not write, though others have 6; for 0646 a member of the group is
    // held to its 4 in the same way.
    struct Case {
        const char* what;
        bool nobodys;       // owned by nobody, else by root
        bool nobodys_group; // in nobody's own group, else in root's
        unsigned bits;
        bool may_write;
    } const cases[] = {
        { "the owner's bit", true, false, 0644, true },
        { "an owner without it, though others have it", true, false, 0466, false },
        { "the group's bit", false, true, 0664, true },
        { "a group without it, though others have it", false, true, 0646, false },
        { "others' bit", false, false, 0646, true },
        { "nobody's bit for nobody", false, false, 0644, false },
    };
    // One directory serves all the cases. Its mode is opened up because the child must enter it as
    // nobody, who does not own it.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("USERS.BBS", "users");
        auto path = dir.file("USERS.BBS");
        // Set afresh in each round, as the file and its owner carry over from the case before.
        ASSERT_EQ(::chown(path.c_str(), c.nobodys ? nobody->pw_uid : 0, c.nobodys_group ? nobody->pw_gid : 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.bits), 0);
        // Giving up root cannot be undone once the saved ids are changed too, so each case does it
        // in a child and the parent stays root for the next one.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gid_t group = nobody->pw_gid;
            // Groups go first, because without root's user id they could no longer be changed.
            // Root's other groups must go as well: for a file of root's group with mode 0646, a
            // process still in that group would be judged by the 4 instead of the others' 6.
            if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0
                || ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0 || ::chdir(dir.path().c_str()) != 0)
                ::_exit(3);
            // Made only after the ids have changed, so whatever the layer learns about the process
            // is true of nobody.
            auto files = platform::make_files();
            auto file = files->open("USERS.BBS", platform::OpenMode::ReadOnly);
            if (file.failed())
                ::_exit(4);
            // The exit code tells the answer, 1 for writable and 0 for not, from trouble: 3 when
            // the ids or directory could not be set, 4 when opening failed, 5 when the status
            // failed.
            auto status = file.value()->status();
            ::_exit(status.failed() ? 5 : status.value().may_write ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The codes 3, 4 and 5 equal neither answer, so trouble in the child fails the case and
        // shows where it happened.
        EXPECT_EQ(WEXITSTATUS(status), c.may_write ? 1 : 0);
    }
}

// A replace puts the new file in place only while both names are what the
// run looked at; otherwise both stay as they are. The name it replaces in
// another case is replaced in that case; a link there is replaced itself.
TEST(FileReplace, OnlyWhileBothNamesAreTheFilesLookedAt)
{
    using platform::Replaced;
    // The two steps stand on either side of the looks: before sets the scene that the run sees,
    // after plays another program that acts between the looks and the replace.
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> before; // before the looks
        std::function<void(const TempDir&)> after;  // after them
        Replaced answer;
        std::map<std::string, std::string> files; // afterwards, besides NEW.TMP when it stays
        std::string new_name_holds = "new";       // NEW.TMP, when nothing was replaced
    } const cases[] = {
        { "unchanged", {}, {}, Replaced::Yes, { { "USERS.BBS", "new" } } },
        { "written meanwhile", {}, [](const TempDir& dir) { dir.write("USERS.BBS", "old, written"); },
            Replaced::NotTheFileChecked, { { "USERS.BBS", "old, written" } } },
        { "renamed over meanwhile",
            {}, [](const TempDir& dir) {
                // Renaming puts a different file under the name, so the answer must be no even
                // though the name never went missing.
                dir.write("NODE", "node's");
                std::filesystem::rename(dir.file("NODE"), dir.file("USERS.BBS"));
            },
            Replaced::NotTheFileChecked, { { "USERS.BBS", "node's" } } },
        { "removed meanwhile", {}, [](const TempDir& dir) { std::filesystem::remove(dir.file("USERS.BBS")); },
            Replaced::NotTheFileChecked, {} },
        { "missing, and still", [](const TempDir& dir) { std::filesystem::remove(dir.file("USERS.BBS")); }, {},
            Replaced::Yes, { { "USERS.BBS", "new" } } },
        { "missing, then made", [](const TempDir& dir) { std::filesystem::remove(dir.file("USERS.BBS")); },
            [](const TempDir& dir) { dir.write("USERS.BBS", "made"); }, Replaced::NotTheFileChecked,
            { { "USERS.BBS", "made" } } },
        { "the new file swapped for another", {},
            [](const TempDir& dir) {
                // Here the file to be put in place is no longer the one looked at. The old user
                // file must stay, and the stranger's file stays under NEW.TMP.
                dir.write("OTHER", "other");
                std::filesystem::rename(dir.file("OTHER"), dir.file("NEW.TMP"));
            },
            Replaced::NotTheFileMade, { { "USERS.BBS", "old" } }, "other" },
        { "in another case",
            [](const TempDir& dir) { std::filesystem::rename(dir.file("USERS.BBS"), dir.file("users.bbs")); }, {},
            Replaced::Yes, { { "users.bbs", "new" } } },
        { "a link, replaced itself",
            [](const TempDir& dir) {
                // The target is relative and in the same directory. Its content must survive, as
                // the replace takes the place of the link and does not write through it.
                dir.write("TARGET", "target");
                std::filesystem::remove(dir.file("USERS.BBS"));
                std::filesystem::create_symlink("TARGET", dir.file("USERS.BBS"));
            },
            {}, Replaced::Yes, { { "TARGET", "target" }, { "USERS.BBS", "new" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ChangeDirectory cd(dir.path());
        dir.write("USERS.BBS", "old");
        dir.write("NEW.TMP", "new");
        // An empty function would throw when called, so cases without a step are skipped.
        if (c.before)
            c.before(dir);
        auto files = platform::make_files();
        // Both looks come before c.after, since replace compares the names with what was seen
        // here. A missing USERS.BBS is also a valid look: it is then expected to be missing still.
        auto made = value_of(files->status("NEW.TMP"));
        auto expected = value_of(files->status("USERS.BBS"));
        if (c.after)
            c.after(dir);
        // A replace that was called off is an answer and not a failure, so value_of passes it on.
        // The files are checked afterwards because the answer alone does not prove that nothing
        // moved.
        EXPECT_EQ(value_of(files->replace("NEW.TMP", made, "USERS.BBS", expected)), c.answer);
        auto left = dir.files();
        if (c.answer != Replaced::Yes) {
            // A missing NEW.TMP would read as "" here and fail the check. It is then taken out of
            // the map, as the table lists only the other files.
            EXPECT_EQ(left["NEW.TMP"], c.new_name_holds);
            left.erase("NEW.TMP");
        }
        // The whole directory is compared, so a stray file fails the case too. After a successful
        // replace NEW.TMP is still counted, which proves that it was moved and not copied.
        EXPECT_TRUE(left == c.files);
    }
}

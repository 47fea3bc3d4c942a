// The rebuild pass through a whole update run of the driver, over the real
// file layer in a fresh directory, with the screen model and a recording
// speaker; faults come through the platform seam (FaultyFiles). POSIX: the
// faults are injected by strace, and a user file is given to another owner.
#include "kavusers/driver.hpp"
#include "kavusers/names.hpp"
#include "kavusers/rebuild.hpp"
#include "kavusers/update.hpp"
#include "support/update_faults.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/users.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

using namespace test_support;
using kavusers::ExitStatus;
using kavusers::record_size;

namespace {

// A directory as an update run finds it.
struct Scene : UpdateScene {
    // The backup and the two leftover files start out empty, so a test names through the chained
    // setters just what it wants to find in the directory beside the user file and the change
    // list.
    Scene(std::string users_, std::string change_list_)
        : UpdateScene { std::move(users_), std::move(change_list_), {}, {}, {} }
    {
    }
    // Returns the scene itself, so that calls can be chained up to lay_out, which writes the
    // files.
    Scene& backup(std::string bytes)
    {
        old_backup = std::move(bytes);
        return *this;
    }
    Scene& leftovers(std::string new_file, std::string backup_temp)
    {
        stale_new_file = std::move(new_file);
        stale_backup_temp = std::move(backup_temp);
        return *this;
    }
};

// What is left of a run once its fake platform is gone: copies, so a test can look at them after
// the directory has changed again.
struct Outcome {
    ExitStatus status;
    ModelTerminal terminal;
    std::vector<Tone> tones;
    std::vector<std::string> log;
    // Stays false when no fault was asked for. A fault test must check it, or a fault that was not
    // reached would pass for one that was survived.
    bool fault_fired = false;
};

// A run over `files`; `faulty`, when given, is the same object, whose log and
// fault the outcome reports.
Outcome run_update(const TempDir& dir, std::unique_ptr<platform::Files> files, FaultyFiles* faulty)
{
    // The driver is handed just the command word and no directory, so it works in the current one;
    // the run has to take place inside the test's directory.
    ChangeDirectory cd(dir.path());
    FakePlatform fake(std::move(files));
    auto platform = fake.platform();
    auto status = kavusers::run_kavusers(platform, "UPDATE");
    // The screen and the tones are copied out because the fake that holds them is destroyed on
    // return.
    Outcome outcome { status, fake.terminal, fake.speaker.tones, {}, false };
    // The file object now belongs to the fake platform, and this pointer is good just as long as
    // that lives. Log and fault flag are therefore read here, before the function returns.
    if (faulty) {
        outcome.log = faulty->log;
        outcome.fault_fired = faulty->fault_fired;
    }
    return outcome;
}

// With the default argument no fault is set, and the object serves as a plain recorder of the file
// operations.
Outcome run_update(const TempDir& dir, std::unique_ptr<FaultyFiles> files = std::make_unique<FaultyFiles>())
{
    // Taken before the move on the next line, which leaves `files` empty.
    auto* faulty = files.get();
    return run_update(dir, std::move(files), faulty);
}

// A dropped user sounds two tones, 110 and then 300, one tick each, and a kept one adds none. Two
// drops thus give 110, 300, 110, 300, and comparing the whole list checks both the number of drops
// and the order.
std::vector<Tone> drop_tones(std::size_t drops)
{
    std::vector<Tone> tones;
    for (std::size_t i = 0; i < drops; ++i) {
        tones.push_back({ 110, 1 });
        tones.push_back({ 300, 1 });
    }
    return tones;
}

std::string zero_bytes(std::size_t n) { return std::string(n, '\0'); }

// The trap's message is written where the cursor stood, so it may stand over
// a panel of the pass; it has a row of its own.
bool shows_response(const ModelTerminal& terminal, std::string_view message)
{
    for (int row = 1; row <= platform::screen_rows; ++row) {
        // The whole row has to equal the message, so remains of a panel beside it make the search
        // fail. Rows count from 1.
        if (terminal.row(row) == message)
            return true;
    }
    return false;
}

// Compared with the full directory listing, so a USERS.TMP or USERS.BA~ left behind fails a test
// just as a missing file does. The names stand in sorted order for that comparison.
const std::vector<std::string> files_after_success { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" };

// Uses lstat, so a link would report its own bits and not those of its target. A file that is
// missing gives 0, which equals none of the modes the tests set.
std::uint32_t permission_bits(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

}

namespace {

// Where two files part, so that a failure names a place instead of showing
// megabytes; empty when they are the same.
std::string first_difference(const std::string& got, const std::string& want)
{
    if (got == want)
        return "";
    // Both ends are passed, so strings of unequal length are compared without running past the
    // shorter one. If one is the start of the other, the place is the shorter length. Records
    // count from 1: a first difference at byte record_size is reported as record 2.
    auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    return "differs from byte " + std::to_string(at) + " (record " + std::to_string(at / record_size + 1) + "), "
        + std::to_string(got.size()) + " bytes against " + std::to_string(want.size());
}

}

// One table drives whole runs, and each case checks four things: the rebuilt user file, the
// backup, the directory listing and the drop tones. The backup is expected to hold the changes of
// the change list but still the users that the rebuild drops.
TEST(RebuildResults, KeepsEveryUserWithALevelAndBacksUpTheFileAsTheChangePassLeftIt)
{
    auto anne = User("ANNE").password("secret").security(20).fill_unused().record();
    auto bob = User("BOB").security(0).fill_unused().record();
    // A test of the low byte alone would take this level for 0 and drop the user.
    auto carl = User("CARL").security(256).fill_unused().record(); // low byte 0, high byte 1
    // Marked deleted but with a level, so this user must be kept; EVE, with the same mark and
    // level 0, must go. The level decides, not the mark.
    auto dora = User("DORA").security(5).deleted().fill_unused().record();
    auto eve = User("EVE").security(0).deleted().record();
    auto bob_changed = bob;
    bob_changed.set_security(0);
    // What the change pass makes of ANNE for the line "ANNE,0": level 0 and the deleted mark
    // together. This form has to show up in the backup, since the backup is taken after the
    // changes.
    auto anne_dropped = anne;
    anne_dropped.set_security(0);
    anne_dropped.mark_deleted();
    // Ends the list although it is not all zeros. The filled bytes show whether it is copied as it
    // stands or written anew as an empty record.
    auto end_of_list = User().fill_unused().byte(5, 'x').record();

    auto whole = user_file({ anne, carl });
    // Bytes missing at the end of the file count as zeros. With 150 bytes of the second record
    // both level bytes are present and the user is kept, padded to a full record; with the 100
    // bytes of the next case the level reads as 0 and the user goes.
    auto cut_kept = whole.substr(0, record_size + 150);           // carl's security bytes are there
    auto cut_dropped = whole.substr(0, record_size + 100);        // they are not: level 0
    // After the end of the list nothing is to be read as a user: a record with a level, a second
    // end record and ten loose bytes must come through unchanged. The loose bytes are not padded
    // to a full record, unlike a cut-short user inside the list.
    auto tail = user_file({ end_of_list, carl, end_of_list }) + "\x01\x02 partial";
    // More than one piece of the backup copy (1 MiB) and of the record buffers.
    std::vector<kavusers::UserRecord> many, many_kept;
    // Multiples of 3 get level 0. From 0 to 6999 there are 2334 of them, the number of drops the
    // case expects, and 4666 users remain.
    for (int i = 0; i < 7000; ++i) {
        auto user = User("USER " + std::to_string(i)).security(i % 3 == 0 ? 0 : static_cast<std::uint16_t>(i)).fill_unused().record();
        many.push_back(user);
        if (i % 3 != 0)
            many_kept.push_back(user);
    }

    // Long runs of records across the user file's read buffer (2849
    // records), broken by changes and drops at its edges, and a cut-short
    // last user that a change makes whole.
    std::vector<kavusers::UserRecord> runs, runs_changed, runs_kept;
    std::string runs_list;
    // With 2849 records to a buffer, records 2849 and 5698 are the last of the first two buffers,
    // and 2850 and 5699 the first of the next ones. Changes sit on both sides of those edges and
    // at both ends of the file. Four of the eight set level 0, which adds four drops.
    const std::map<int, std::uint16_t> changes { { 1, 7 }, { 2848, 0 }, { 2849, 9 }, { 2850, 0 }, { 5698, 0 }, { 5699, 11 },
        { 8999, 0 }, { 9000, 12 } };
    // These start at level 0 and mostly sit right next to a changed record, so a run of copied
    // records is broken twice in a row. None of them is also in `changes`, so the drops simply add
    // up: 5 + 4 = 9.
    const std::set<int> at_level_0 { 2, 2851, 5697, 5700, 8000 };
    constexpr std::size_t cut_at = 130; // the last record's security bytes are there
    for (int i = 1; i <= 9000; ++i) {
        auto user = User("RUN " + std::to_string(i)).security(at_level_0.contains(i) ? 0 : 30).fill_unused().record();
        // The untouched record goes into the original user file here, before the copy is altered
        // below to give the expected backup and rebuilt file.
        runs.push_back(user);
        if (i == 9000)
            std::fill(user.bytes.begin() + cut_at, user.bytes.end(), 0); // as the end of the file leaves it
        if (auto change = changes.find(i); change != changes.end()) {
            // The loop goes by record number, so the list's lines come out in the order of the
            // user file.
            runs_list += "RUN " + std::to_string(i) + "," + std::to_string(change->second) + "\r\n";
            user.set_security(change->second);
            if (change->second == 0)
                user.mark_deleted();
        }
        // Taken before the level is looked at: a dropped user belongs in the expected backup too.
        runs_changed.push_back(user);
        if (!user.security_is_zero())
            runs_kept.push_back(user);
    }
    // 8999 full records and 130 bytes of the last. The expected backup has 9000 full records all
    // the same, because the change to record 9000 writes that record whole; a cut-short user
    // without a change stays cut in the backup.
    auto runs_cut = user_file(runs).substr(0, 8999 * record_size + cut_at);
    auto runs_backup = user_file(runs_changed);
    auto runs_rebuilt = user_file(runs_kept);

    struct Case {
        const char* what;
        std::string users;
        std::string change_list;
        std::string backup;
        std::string rebuilt;
        std::size_t drops;
    } const cases[] = {
        { "runs across the read buffer, broken by changes and drops", runs_cut, runs_list, runs_backup, runs_rebuilt,
            at_level_0.size() + 4 },
        { "kept and dropped by both level bytes, the deleted byte ignored", user_file({ anne, bob, carl, dora, eve }), "",
            user_file({ anne, bob, carl, dora, eve }), user_file({ anne, carl, dora }), 2 },
        { "a level set to 0 by the change pass drops the user", user_file({ anne, carl }), "ANNE,0\r\n",
            user_file({ anne_dropped, carl }), user_file({ carl }), 1 },
        { "an empty user file", "", "", "", "", 0 },
        { "all users at level 0", user_file({ bob, eve, bob }), "", user_file({ bob, eve, bob }), "", 3 },
        { "the first record ends the list: it and what follows are kept", user_file({ end_of_list, anne }), "",
            user_file({ end_of_list, anne }), user_file({ end_of_list, anne }), 0 },
        { "a lone end-of-list record", zero_bytes(record_size), "", zero_bytes(record_size), zero_bytes(record_size), 0 },
        { "a cut-short last user is kept as a full record", cut_kept, "", cut_kept,
            cut_kept + zero_bytes(record_size - 150), 0 },
        { "a cut-short last user whose level is cut off is dropped", cut_dropped, "", cut_dropped,
            user_file({ anne }), 1 },
        { "records after the end of the list follow byte for byte", user_file({ anne, bob }) + tail, "",
            user_file({ anne, bob }) + tail, user_file({ anne }) + tail, 1 },
        { "a user file larger than the copy pieces", user_file(many), "", user_file(many), user_file(many_kept), 2334 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scene(c.users, c.change_list).lay_out(dir);
        auto outcome = run_update(dir);
        EXPECT_EQ(outcome.status, ExitStatus::Done);
        EXPECT_EQ(first_difference(dir.read("USERS.BBS"), c.rebuilt), "");
        EXPECT_EQ(first_difference(dir.read("USERS.BAC"), c.backup), "");
        EXPECT_EQ(dir.names(), files_after_success);
        auto tones = outcome.tones;
        // The change steps' own.
        auto change_steps = static_cast<std::size_t>(std::count(c.change_list.begin(), c.change_list.end(), '\n'));
        tones.erase(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(3 * change_steps));
        EXPECT_EQ(tones, drop_tones(c.drops));
    }
}

TEST(RebuildResults, LeftoversOfAnEarlierRunNeitherReachNorSurviveTheNewFiles)
{
    auto anne = User("ANNE").security(20).record();
    auto users = user_file({ anne, User("BOB").record() });
    // Both ghosts have a level, so a rebuild that read the leftovers would keep them, and they
    // would show up in the new user file.
    auto ghost = user_file({ User("GHOST").security(99).record(), User("GHOST TOO").security(99).record() });
    TempDir outside;
    outside.write("target", "not to be written through a link");

    struct Case {
        const char* what;
        bool links;
    } const cases[] = { { "plain files", false }, { "links to files elsewhere", true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scene(users, "").backup("OLD BACKUP").lay_out(dir);
        if (c.links) {
            // Opening either name for writing without removing it first would follow the link and
            // overwrite the file outside; the target is read back at the end to rule that out.
            std::filesystem::create_symlink(outside.file("target"), dir.file("USERS.TMP"));
            std::filesystem::create_symlink(outside.file("target"), dir.file("USERS.BA~"));
        } else {
            // Four records, where the new user file has just one. If the old file were written
            // over without being cut, its tail would remain and the comparison would fail.
            dir.write("USERS.TMP", ghost + ghost);
            dir.write("USERS.BA~", ghost);
        }
        auto outcome = run_update(dir);
        EXPECT_EQ(outcome.status, ExitStatus::Done);
        EXPECT_EQ(dir.read("USERS.BBS"), user_file({ anne }));
        EXPECT_EQ(dir.read("USERS.BAC"), users);
        EXPECT_EQ(dir.names(), files_after_success);
        EXPECT_EQ(outside.read("target"), "not to be written through a link");
    }
}

TEST(RebuildResults, NewUserFileAndBackupKeepTheUserFilePermissionBits)
{
    // A narrow umask must not narrow them, nor a wide one widen them.
    for (std::uint32_t bits : { 0600u, 0640u, 0664u }) {
        for (mode_t mask : { 0u, 077u }) {
            // The numbers appear in decimal in a failure message: 0640 reads as 416 and umask 077
            // as 63.
            SCOPED_TRACE(std::to_string(bits) + " under umask " + std::to_string(mask));
            TempDir dir;
            Scene(user_file({ User("ANNE").security(20), User("BOB") }), "").lay_out(dir);
            std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(bits));
            // The umask belongs to the whole process, so it is put back straight after the run,
            // before a check can fail and before the next directory is made.
            auto old_mask = ::umask(mask);
            auto outcome = run_update(dir);
            ::umask(old_mask);
            EXPECT_EQ(outcome.status, ExitStatus::Done);
            EXPECT_EQ(permission_bits(dir.file("USERS.BBS")), bits);
            EXPECT_EQ(permission_bits(dir.file("USERS.BAC")), bits);
        }
    }
}

TEST(RebuildResults, NewUserFileAndBackupKeepTheUserFileOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give files away";
    auto* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    Scene(user_file({ User("ANNE").security(20), User("BOB") }), "").lay_out(dir);
    // Done after the files are laid out and before the run, so the new files, created by root,
    // keep this owner only if the rebuild hands it on.
    ASSERT_EQ(::chown(dir.file("USERS.BBS").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // A sysop's run as root must not take the user file from the BBS's account.
    EXPECT_EQ(run_update(dir).status, ExitStatus::Done);
    for (auto name : { "USERS.BBS", "USERS.BAC" }) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    }
}

namespace {

std::vector<std::string> rebuild_heading()
{
    return { "Corvane User Tracking - version 1.0", "Exports and updates the BBS user file USERS.BBS", "",
        "Rebuilding USER.BBS File... Removing 0000 Security ID.", "" };
}

// Seven rows of the screen. The header has to be ten characters wide, as the blanks before the
// other labels are, or the columns do not line up. Time and phone are fixed as blank, since the
// users whose panels stay on the screen, CARL and EVE, have neither.
std::vector<std::string> panel(std::string header, std::string name, std::string from, std::string password,
    std::string security, std::string deleted)
{
    return { header + "Name....: " + name, "          From....: " + from, "          Password: " + password,
        "          Time....:", "          Phone...:", "          Security:  " + security, "          Deleted.: " + deleted };
}

// One entry more than 300, to bring up the notice of a long list. NOBODY is in none of the user
// files, so no change step adds tones and the drop tones can be compared without taking any off.
std::string over_300_entries()
{
    std::string list;
    for (int i = 0; i < 301; ++i)
        list += "NOBODY,5\r\n";
    return list;
}

}

// The counter line is rewritten with the final counts when the loop ends, in
// its place, whether the last users were dropped, all were, or there were
// none; what follows it (the notice of a long change list) lands where the
// cursor stood before, scrolling as it would.
TEST(RebuildScreen, TheCounterLineEndsWithTheFinalCountsAndWhatFollowsStaysInPlace)
{
    auto five = user_file({
        User("ANNE").from("TOWN").password("pw").time("60").phone("555-1234").security(20),
        User("BOB").security(0),
        User("CARL").from("VILLAGE").security(256).deleted(),
        User("DORA").security(0),
        User("EVE").from("CITY").password("abc").security(0).deleted(),
    });
    // A password shows as one star per character, so "abc" becomes three.
    auto eve = panel("DELETED:  ", "EVE", "CITY", "***", "0", "YES");
    auto rows = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto const& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // ANNE and CARL are kept, and BOB, DORA and EVE dropped, hence the counts 2 and 3. The two
    // panels show the last user of each kind. EVE's fills rows 16 to 22, which leaves the cursor
    // on row 23.
    auto const last_dropped = rows({ rebuild_heading(), { "Total Users Re-Written:       2     Deleted       3", "" },
        panel("COPIED:   ", "CARL", "VILLAGE", "", "256", "YES"), { "" }, eve });
    // Nobody is copied, so the upper panel stays blank. The nine empty rows are its seven and the
    // gap above and below it, which keeps EVE's panel in the same rows as before.
    auto const all_dropped = rows({ rebuild_heading(), { "Total Users Re-Written:       0     Deleted       2" },
        std::vector<std::string>(9, ""), eve });
    auto const none = rows({ rebuild_heading(), { "Total Users Re-Written:       0     Deleted       0" } });
    auto with_notice = [](std::vector<std::string> screen, int cursor_row) {
        // An empty line and the notice from the cursor on; past row 24 the
        // screen scrolls.
        screen.resize(24, "");
        // Cursor rows count from 1 and the vector from 0, so this index already names the row
        // below the cursor, past the empty line. From row 5 the notice lands at index 5, which is
        // row 6, in place of the counter line.
        std::size_t at = static_cast<std::size_t>(cursor_row);
        // From row 23 the notice would go on row 24, and the line end after it scrolls the screen
        // by one. The top row is lost, the notice ends up on row 23 and the cursor on row 24.
        if (at + 1 > 23) {
            screen.erase(screen.begin());
            screen.push_back("");
            --at;
        }
        screen[at] = std::string(kavusers::long_list_notice);
        return screen;
    };

    struct Case {
        const char* what;
        std::string users;
        std::string change_list;
        std::vector<std::string> rows;
        int cursor_row;
        std::size_t drops;
    } const cases[] = {
        { "the last users dropped", five, "", last_dropped, 23, 3 },
        { "every user dropped", user_file({ User("BOB").security(0), User("EVE").from("CITY").password("abc").deleted() }),
            "", all_dropped, 23, 2 },
        { "an empty user file", "", "", none, 5, 0 },
        { "the last users dropped, a long change list", five, over_300_entries(), with_notice(last_dropped, 23), 24, 3 },
        { "an empty user file, a long change list", "", over_300_entries(), with_notice(none, 5), 7, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scene(c.users, c.change_list).lay_out(dir);
        auto outcome = run_update(dir);
        EXPECT_EQ(outcome.status, ExitStatus::Done);
        auto const& cells = outcome.terminal.last().cells;
        for (int row = 1; row <= platform::screen_rows; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            // Rows beyond the expected list must be blank, so stray output below the panels is
            // found as well.
            auto expected = row <= static_cast<int>(c.rows.size()) ? c.rows[static_cast<std::size_t>(row - 1)] : "";
            for (int column = 1; column <= platform::screen_columns; ++column) {
                auto cell = cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
                char want = column <= static_cast<int>(expected.size()) ? expected[static_cast<std::size_t>(column - 1)] : ' ';
                // A cell holding 0 counts as a blank. One wrong cell is enough to print the whole
                // row, and the rest of that row is then skipped.
                if ((cell == 0 ? ' ' : static_cast<char>(cell)) != want) {
                    ADD_FAILURE() << "column " << column << ": row reads \"" << outcome.terminal.row(row) << "\"";
                    break;
                }
            }
        }
        EXPECT_EQ(outcome.terminal.last().cursor_row, c.cursor_row);
        EXPECT_EQ(outcome.terminal.last().cursor_column, 1);
        EXPECT_EQ(outcome.tones, drop_tones(c.drops));
    }
}

TEST(RebuildFailure, UserFileThatMayOnlyBeReadIsBackedUpButNeverReplaced)
{
    TempDir dir;
    auto users = user_file({ User("ANNE").security(20), User("BOB") });
    // The entry matches no user, so the change pass has nothing to put into a file that may not be
    // written.
    Scene(users, "NOBODY,5\r\n").backup("OLD BACKUP").lay_out(dir);
    // Root too: the owner's missing write bit says "leave this file alone".
    std::filesystem::permissions(dir.file("USERS.BBS"), std::filesystem::perms(0444));
    auto outcome = run_update(dir);
    EXPECT_EQ(outcome.status, ExitStatus::Failed);
    EXPECT_TRUE(shows_response(outcome.terminal, kavusers::rebuild_aborted_message)) << outcome.terminal.text();
    EXPECT_EQ(dir.read("USERS.BBS"), users);
    // The old backup has been replaced by a full new one, which places the refusal after the
    // backup and before the user file is exchanged.
    EXPECT_EQ(dir.read("USERS.BAC"), users);
    EXPECT_EQ(dir.names(), files_after_success);
}

TEST(RebuildFailure, LeftoversThatCannotBeClearedAwayAbortBeforeAnythingChanges)
{
    auto users = user_file({ User("ANNE").security(20), User("BOB") });
    TempDir outside;
    outside.write("REAL.BBS", users);

    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> names;
    } const cases[] = {
        { "a USERS.TMP that is a directory cannot be deleted",
            [](const TempDir& dir) { std::filesystem::create_directory(dir.file("USERS.TMP")); },
            { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS", "USERS.TMP" } },
        { "a user file that is a link would be replaced by a plain file",
            [&](const TempDir& dir) {
                // The link leads to a file with the same contents, so the run reads the same
                // users, and what differs is the kind of file it would have to replace.
                std::filesystem::remove(dir.file("USERS.BBS"));
                std::filesystem::create_symlink(outside.file("REAL.BBS"), dir.file("USERS.BBS"));
            },
            { "KAVUSERS.DAT", "KAVUSERS.TMP", "USERS.BAC", "USERS.BBS" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scene(users, "").backup("OLD BACKUP").lay_out(dir);
        // Has to follow lay_out: the second case removes the user file that lay_out has just
        // written.
        c.prepare(dir);
        auto outcome = run_update(dir);
        EXPECT_EQ(outcome.status, ExitStatus::Failed);
        EXPECT_TRUE(shows_response(outcome.terminal, kavusers::rebuild_aborted_message));
        EXPECT_EQ(dir.read("USERS.BBS"), users);
        // The old backup is still there, so in both cases the pass stopped before its first
        // replacement.
        EXPECT_EQ(dir.read("USERS.BAC"), "OLD BACKUP");
        EXPECT_EQ(dir.names(), c.names);
    }
    EXPECT_EQ(outside.read("REAL.BBS"), users);
}

namespace {

struct LoggedOp {
    Op op;
    std::string name;
};

// Splits an entry such as "remove USERS.TMP" at the first space into operation and file name. An
// operation missing from the list throws, so a newly logged kind cannot slip through the fault
// test unnoticed; it has to be added here.
LoggedOp parse_logged_op(const std::string& entry)
{
    auto space = entry.find(' ');
    auto op_text = entry.substr(0, space);
    for (auto op : { Op::open, Op::read, Op::write, Op::sync, Op::close, Op::remove, Op::rename, Op::sync_directory }) {
        if (to_string(op) == op_text)
            return { op, entry.substr(space + 1) };
    }
    throw std::runtime_error("unknown logged op: " + entry);
}

// The answer to a failing operation of the start-up or the change pass.
Answer answer_to(const LoggedOp& op)
{
    // Opening and reading have answers of their own; the other operations share one. The file name
    // goes along, as the answer depends on it too.
    auto step = op.op == Op::open ? FileStep::Open : op.op == Op::read ? FileStep::Read : FileStep::Other;
    return answer_before_rebuild(op.name, step);
}

}

// A clean run supplies the log of file operations, and the scene is then run again once per entry
// with just that operation failing. After each run the answer on the screen, the exit status and
// the files are checked against the clean run and the scene.
TEST(RebuildFaults, EveryFileOperationOfAnUpdateRunFailsWithoutLosingAByte)
{
    std::size_t injected = 0;
    for (auto const& [what, scene] : small_update_scenes()) {
        SCOPED_TRACE(what);
        TempDir clean_dir;
        scene.lay_out(clean_dir);
        auto clean = run_update(clean_dir);
        ASSERT_EQ(clean.status, ExitStatus::Done);
        UpdateReference const reference { clean_dir.read("USERS.BAC"), clean_dir.read("USERS.BBS"), clean.terminal.text(), "" };
        // Deleting USERS.TMP is the first thing the rebuild does, so its entry divides the log:
        // what comes earlier belongs to the start-up and the change pass. If it is not found, the
        // check below stops the test.
        std::size_t rebuild_start = 0;
        while (rebuild_start < clean.log.size() && clean.log[rebuild_start] != "remove USERS.TMP")
            ++rebuild_start;
        ASSERT_LT(rebuild_start, clean.log.size());

        for (std::size_t i = 0; i < clean.log.size(); ++i) {
            auto op = parse_logged_op(clean.log[i]);
            // The fault is aimed by operation, name and occurrence, so this counts equal entries
            // up to and including this one. If the same write stands at positions 4 and 7, the
            // entry at 7 is number 2.
            int nth = static_cast<int>(std::count(clean.log.begin(), clean.log.begin() + static_cast<std::ptrdiff_t>(i) + 1, clean.log[i]));
            SCOPED_TRACE("operation " + std::to_string(i + 1) + " of " + std::to_string(clean.log.size()) + ": "
                + clean.log[i] + " #" + std::to_string(nth));
            TempDir dir;
            scene.lay_out(dir);
            auto outcome = run_update(dir, std::make_unique<FaultyFiles>(FaultyFiles::Fault { op.op, nth, EIO, op.name }));
            // The run must behave like the clean one up to the fault; if the operation is not
            // reached, the checks below would say nothing about it.
            ASSERT_TRUE(outcome.fault_fired);
            ++injected;

            if (i == rebuild_start && !scene.stale_new_file) {
                // No USERS.TMP to delete: the failure is the usual one and goes unseen.
                EXPECT_EQ(outcome.status, ExitStatus::Done);
                EXPECT_EQ(dir.read("USERS.BBS"), reference.rebuilt);
                EXPECT_EQ(outcome.terminal.text(), clean.terminal.text());
                continue;
            }
            // From the rebuild on there is a single answer, whichever file fails. Before that it
            // depends on the file and on the step.
            auto answer = i >= rebuild_start ? rebuild_aborted_answer : answer_to(op);
            EXPECT_EQ(static_cast<int>(outcome.status), answer.status);
            EXPECT_TRUE(shows_response(outcome.terminal, answer.message)) << outcome.terminal.text();
            // The stage tells which states of the user file and backup are acceptable: before the
            // rebuild, the rebuilt file cannot be there yet.
            EXPECT_EQ(broken_state(dir, scene, reference, i < rebuild_start ? Stage::BeforeRebuild : Stage::Rebuild), "");
            EXPECT_EQ(leftover_problem(dir, scene), "");
            if (i == rebuild_start) {
                // A USERS.TMP that could not be deleted stops the pass before anything.
                EXPECT_EQ(dir.read("USERS.BBS"), scene.users);
                // A scene without this leftover has already gone on to the next operation above,
                // so there is a value to read here.
                EXPECT_EQ(dir.read("USERS.TMP"), *scene.stale_new_file);
            }
        }
    }
    RecordProperty("operations_injected", static_cast<int>(injected));
}

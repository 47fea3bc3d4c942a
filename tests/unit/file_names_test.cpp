// The name rules that every system's file layer applies.
#include "platform/file_names.hpp"
#include "support/fakes.hpp"
#include "support/results.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

using test_support::value_of;

namespace {

// A directory of the given entries, as a system's layer shows it.
class ListedDirectory final : public platform::NameDirectory {
public:
    explicit ListedDirectory(std::vector<std::string> entries)
        : m_entries(std::move(entries))
    {
    }
    // The failure flag is tested before the entries, so a look set to fail answers Unknown even
    // when the name is in the list.
    Exactly look_exactly(std::string_view name) override
    {
        if (exact_look_fails)
            return Exactly::Unknown;
        return std::find(m_entries.begin(), m_entries.end(), name) != m_entries.end() ? Exactly::There
                                                                                      : Exactly::Missing;
    }
    // Listing starts again at the first entry on each call, and `listed` records that it was asked
    // for at all, which the tests use to show that a lookup did without it.
    platform::Result<void> start_listing() override
    {
        listed = true;
        m_next = 0;
        return {};
    }
    // An empty view marks the end of the entries, so an entry may not itself be empty. The failure
    // test comes first and does not move on, so reading again at `unreadable_from` fails again.
    // The views point into `m_entries`, which does not change after construction.
    platform::Result<std::string_view> next_entry() override
    {
        if (m_next == unreadable_from)
            return platform::failure_from_errno(EIO, "readdir", {});
        if (m_next == m_entries.size())
            return std::string_view();
        return std::string_view(m_entries[m_next++]);
    }

    bool exact_look_fails = false;
    // No index reaches SIZE_MAX, so by default every entry can be read; a value of 2 lets entries
    // 0 and 1 through and fails the third read.
    std::size_t unreadable_from = SIZE_MAX;
    bool listed = false;

private:
    std::vector<std::string> m_entries;
    std::size_t m_next = 0;
};

}

TEST(DosName, TheExactNameWinsElseTheOneEntryInAnotherCaseElseNoGuess)
{
    using Kind = platform::DosName::Kind;
    // `on_disk` is filled only for OtherCase, where the caller needs the spelling found. It stays
    // empty for Exact, and also for two candidates, since neither may be picked over the other.
    struct Case {
        const char* what;
        const char* name;
        std::vector<std::string> entries;
        Kind kind;
        const char* on_disk;
        bool listed;
    } const cases[] = {
        { "exact, others beside it", "USERS.BBS", { "users.bbs", "USERS.BBS", "Users.Bbs" }, Kind::Exact, "", false },
        { "one other case", "USERS.BBS", { "CHANGES.DAT", "users.bbs" }, Kind::OtherCase, "users.bbs", true },
        { "two other cases", "USERS.BBS", { "users.bbs", "KAVUSERS.DAT", "Users.Bbs" }, Kind::Unusable, "", true },
        { "none", "USERS.BBS", { "USERS.BB", "USERS.BBS.OLD", "XUSERS.BBS" }, Kind::Missing, "", true },
        { "empty directory", "USERS.BBS", {}, Kind::Missing, "", true },
        // Only the letters A to Z have two cases.
        { "other bytes as they are", "\xc3\x9cSERS.BBS", { "\xc3\xbcsers.bbs" }, Kind::Missing, "", true },
        { "digits and signs", "USERS_1.BBS", { "users_1.bbs" }, Kind::OtherCase, "users_1.bbs", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ListedDirectory directory(c.entries);
        auto found = value_of(platform::find_dos_name(directory, c.name));
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.on_disk, c.on_disk);
        EXPECT_EQ(directory.listed, c.listed) << "the entries are read only when the exact name is not there";
    }
}

TEST(DosName, AFailedLookIsTheOperationsToReportAndAnUnreadableDirectoryTheSystemsFailure)
{
    // The one entry would match in another case, so an Unknown result here shows that a failed
    // look does not fall through to the listing and settle for "users.bbs".
    ListedDirectory unknown({ "users.bbs" });
    unknown.exact_look_fails = true;
    EXPECT_EQ(value_of(platform::find_dos_name(unknown, "USERS.BBS")).kind, platform::DosName::Kind::Unknown);
    EXPECT_FALSE(unknown.listed);

    ListedDirectory unreadable({ "a", "users.bbs", "b" });
    // The match at index 1 has been read by the time index 2 fails. The lookup still reports the
    // failure rather than that match, because an unread entry could be a second candidate.
    unreadable.unreadable_from = 2;
    auto found = platform::find_dos_name(unreadable, "USERS.BBS");
    ASSERT_TRUE(found.failed());
    EXPECT_EQ(found.failure().code(), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(found.failure().operation(), "readdir");
}

// A stop is looked at once a batch, never at every entry, and only while
// the caller lets lookups stop.
TEST(DosName, AStopIsLookedAtBetweenBatchesOfEntries)
{
    // No entry matches in any case, so the lookup has to run through all 3000 unless it is
    // stopped.
    std::vector<std::string> entries(3000, "OTHER.DAT");
    // The last row fixes the number of looks: with two checks let through, the listing ends
    // without a third and the lookup succeeds. Letting 0 or 1 through stops it at the first or
    // second look.
    struct Case {
        int checks_before_request;
        bool interrupted;
        int checks;
    } const cases[] = {
        { -1, false, 0 },
        { 0, true, 1 },
        { 1, true, 2 },
        { 2, false, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.checks_before_request);
        ListedDirectory directory(entries);
        test_support::ScriptedInterrupts stop;
        stop.checks_before_request = c.checks_before_request;
        auto found = platform::find_dos_name(directory, "USERS.BBS", &stop);
        // failed() has to come first, as a failure exists to be asked about only in a failed
        // result.
        EXPECT_EQ(found.failed() && found.failure().is_interruption(), c.interrupted);
        EXPECT_EQ(stop.checks, c.checks);
    }
    // With a null stop the same long listing runs to its end and gives an ordinary Missing.
    ListedDirectory directory(entries);
    auto found = value_of(platform::find_dos_name(directory, "USERS.BBS", nullptr));
    EXPECT_EQ(found.kind, platform::DosName::Kind::Missing);
}

TEST(LinkRule, OnlyTheRunsOwnTheDirectoryOwnersAndTheSuperusersLinksAreTrusted)
{
    // Account 0 is the superuser on Unix systems; the other three numbers need only differ from it
    // and from each other.
    constexpr std::uint32_t root = 0, sysop = 1000, owner = 1001, stranger = 1002;
    // The directory owner's word counts only for an ordinary run: a link of 1001 in 1001's
    // directory is trusted when run as 1000 but refused when run as 0.
    struct Case {
        std::uint32_t link_owner, directory_owner, run_account;
        bool trusted;
    } const cases[] = {
        { sysop, owner, sysop, true },
        { owner, owner, sysop, true },
        { root, owner, sysop, true },
        { stranger, owner, sysop, false },
        // With the superuser's rights, only the superuser's.
        { root, owner, root, true },
        { owner, owner, root, false },
        { stranger, owner, root, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.link_owner) + " in " + std::to_string(c.directory_owner) + "'s directory, run as "
            + std::to_string(c.run_account));
        EXPECT_EQ(platform::link_trusted(c.link_owner, c.directory_owner, c.run_account), c.trusted);
    }
}

TEST(NewFileCase, NewFilesAreLowerCaseOnlyAfterANameWithLowerCaseLettersAndNoCapitals)
{
    // Names are only ever lowered, never raised: "users.tmp" stays as it is after "USERS.BBS". One
    // capital in the followed name, as in "Users.Bbs", is enough to leave new names alone. Two
    // literals are split after \x9c because the letters b and e are hex digits and would otherwise
    // be read as part of the escape.
    struct Case {
        const char* followed; // nullptr: nothing followed yet
        const char* given;
        const char* made;
    } const cases[] = {
        { nullptr, "USERS.TMP", "USERS.TMP" },
        { "users.bbs", "USERS.TMP", "users.tmp" },
        { "users.bbs", "Kav_Users.Dat", "kav_users.dat" },
        { "USERS.BBS", "USERS.TMP", "USERS.TMP" },
        { "Users.Bbs", "USERS.TMP", "USERS.TMP" },
        { "users.BBS", "USERS.TMP", "USERS.TMP" },
        { "users.bbs", "users.tmp", "users.tmp" },
        { "USERS.BBS", "users.tmp", "users.tmp" },
        // Only the letters A to Z count, and only they change.
        { "12345.678", "USERS.TMP", "USERS.TMP" },
        { "\xc3\x9c" "ber.bbs", "USERS.TMP", "users.tmp" },
        { "\xc3\x9c" "BER.BBS", "USERS.TMP", "USERS.TMP" },
        { "users.bbs", "\xc3\x84NDERN.TXT", "\xc3\x84ndern.txt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.followed ? c.followed : "(none)") + " then " + c.given);
        // A followed name stays in effect for later calls, so each row needs an object of its own;
        // otherwise the row with nothing followed would depend on its place in the table.
        platform::NewFileCase names;
        if (c.followed)
            names.follow(c.followed);
        EXPECT_EQ(names.name_for(c.given), c.made);
    }
}

TEST(DirectoryName, TheNameCutToTheBufferOrADotWhenTheSystemCannotSay)
{
    // A name may fill the buffer to its last byte, as "/srv/bbs" does with room for 8, because no
    // terminator is stored. With room for 5 it is cut to "/srv/", and with room for 0 even the dot
    // is left out.
    struct Case {
        const char* name;
        std::size_t room;
        const char* shown;
    } const cases[] = {
        { "/srv/bbs", 64, "/srv/bbs" },
        { "/srv/bbs", 8, "/srv/bbs" },
        { "/srv/bbs", 5, "/srv/" },
        { "", 64, "." },
        { "", 0, "" },
        { "C:\\BBS", 0, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.room));
        // first() requires a count within the array, so no row may give more room than 64.
        std::array<char, 64> buffer {};
        EXPECT_EQ(platform::directory_name_in(std::span(buffer).first(c.room), c.name), c.shown);
    }
}

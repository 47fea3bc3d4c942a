// The name rules that every system's file layer applies.
#include "platform/file_names.hpp"

#include <array>
#include <gtest/gtest.h>

TEST(NewFileCase, NewFilesAreLowerCaseOnlyAfterANameWithLowerCaseLettersAndNoCapitals)
{
    // Digits alone, as in "12345.678", show no lower case, so the given name stays. A single
    // capital anywhere in the followed name has the same effect.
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
        // A new object for each row, because follow() leaves its answer behind and would otherwise
        // decide the next row too.
        platform::NewFileCase names;
        if (c.followed)
            names.follow(c.followed);
        EXPECT_EQ(names.name_for(c.given), c.made);
    }
}

TEST(DirectoryName, TheNameCutToTheBufferOrADotWhenTheSystemCannotSay)
{
    // Room 5 keeps the first five characters, "/srv/". An empty name becomes "." only where that
    // one character fits, so with room 0 both an empty and a real name give an empty result.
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
        // The span handed over is the first `room` characters of this array, so no row may ask for
        // more than 64.
        std::array<char, 64> buffer {};
        EXPECT_EQ(platform::directory_name_in(std::span(buffer).first(c.room), c.name), c.shown);
    }
}

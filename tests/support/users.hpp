#pragma once

#include "kavusers/record.hpp"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TempDir;

// Builds user records field by field; every byte not set stays 0 unless the
// record is filled with a pattern first (to show that bytes travel unchanged).
class User {
public:
    explicit User(std::string_view name = "");

    User& name(std::string_view text);
    User& from(std::string_view text);
    User& password(std::string_view text);
    User& time(std::string_view text);
    User& phone(std::string_view text);
    User& security(std::uint16_t level);
    User& deleted(std::uint8_t value = 1);
    // Sets a raw byte (a damaged length byte, a marker in an unused area).
    User& byte(std::size_t offset, std::uint8_t value);
    // Fills the bytes the program does not interpret with a pattern.
    User& fill_unused();

    const kavusers::UserRecord& record() const { return m_record; }
    operator kavusers::UserRecord() const { return m_record; }

private:
    User& text(kavusers::TextField field, std::string_view value);
    kavusers::UserRecord m_record;
};

// How a generated user file's records vary.
enum class Variation {
    Plain,   // every text within its room, names unique
    Damaged, // besides: length bytes anywhere up to 183, any security bytes
    ZigZag,  // text lengths alternating between long and short record by record
};

// `count` users made from `seed`: texts of letters, digits, blanks and now
// and then a byte of any value, a security level and deleted byte of any
// value. The same arguments give the same records.
std::vector<kavusers::UserRecord> generated_users(std::uint32_t seed, std::size_t count, Variation variation);

// A change list naming some of these users (quoted, so that blanks and
// commas stay), a tenth of them with level 0 and some twice in a row, so that
// a record gets two CHANGED panels and the screen scrolls.
std::string change_list_for(const std::vector<kavusers::UserRecord>& users, std::uint32_t seed, std::size_t entries);

// The bytes of a user file holding these records in order.
std::string user_file(std::initializer_list<kavusers::UserRecord> records);
std::string user_file(const std::vector<kavusers::UserRecord>& records);
// Record n (from 1) of a user file's bytes.
kavusers::UserRecord record_at(std::string_view file, std::size_t n);
// The names in a user file's list of users, up to its end; a last record
// cut short counts, as the program reads one.
std::set<std::string> names_in(std::string_view file);

// `count` users and a change list that drops every one of them: an update
// that sounds five tones a user, some 0.3 seconds each.
struct DroppingEveryone {
    std::vector<kavusers::UserRecord> users;
    std::string change_list;

    // A BBS directory for that update: the marker, the users and the list.
    void lay_out(const TempDir& dir) const;
};
DroppingEveryone dropping_everyone(int count);

}

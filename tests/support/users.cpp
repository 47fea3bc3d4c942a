/*
 * Builds the bytes that tests hand to the program: single user records, whole user files and
 * change lists to go with them. Each User setter writes straight into the one record it holds and
 * returns the same object, so calls chain and a later one writes over what an earlier one left.
 * user_file joins records into file bytes; record_at and names_in take such bytes apart again. The
 * generators draw from a seeded mt19937, so their output depends on the order of the draws as much
 * as on the seed.
 */
#include "support/users.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace test_support {

using kavusers::TextField;

User::User(std::string_view name)
{
    // An empty name writes nothing at all, not even a length byte.
    if (!name.empty())
        this->name(name);
}

// The enumerator's value is the offset of the field's length byte, and the characters follow it.
// Nothing behind the new text is cleared, so a short text set over a longer one leaves the old
// tail in the record.
User& User::text(TextField field, std::string_view value)
{
    auto offset = static_cast<std::size_t>(field);
    m_record.bytes[offset] = static_cast<std::uint8_t>(value.size());
    // The copy is cut at the end of the record, not of the field: a text longer than its field
    // runs on into the bytes behind it, so the order of the setters matters then. The length byte
    // keeps the full size, cut to eight bits.
    auto room = std::min(value.size(), kavusers::record_size - offset - 1);
    std::memcpy(m_record.bytes.data() + offset + 1, value.data(), room);
    return *this;
}

User& User::name(std::string_view value) { return text(TextField::name, value); }
User& User::from(std::string_view value) { return text(TextField::from, value); }
User& User::password(std::string_view value) { return text(TextField::password, value); }
User& User::time(std::string_view value) { return text(TextField::time, value); }
User& User::phone(std::string_view value) { return text(TextField::phone, value); }

User& User::security(std::uint16_t level)
{
    m_record.set_security(level);
    return *this;
}

User& User::deleted(std::uint8_t value)
{
    m_record.bytes[kavusers::deleted_offset] = value;
    return *this;
}

User& User::byte(std::size_t offset, std::uint8_t value)
{
    // at() checks the offset, so one outside the record throws instead of writing past it.
    m_record.bytes.at(offset) = value;
    return *this;
}

User& User::fill_unused()
{
    // Each value comes from the byte's own offset, so a byte that moved to a neighbouring place
    // shows. Offset 121 gets 0xA0 + 121 = 281, cut to 0x19. Bytes 140 and 141, between the two
    // loops, are left as they are.
    for (std::size_t i = 121; i < 140; ++i)
        m_record.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 142; i < kavusers::record_size; ++i)
        m_record.bytes[i] = static_cast<std::uint8_t>(0x30 + i);
    return *this;
}

std::string user_file(const std::vector<kavusers::UserRecord>& records)
{
    std::string bytes;
    for (auto const& record : records)
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    return bytes;
}

// Lets a test list the records in braces; they are copied into a vector for the overload above.
std::string user_file(std::initializer_list<kavusers::UserRecord> records)
{
    return user_file(std::vector<kavusers::UserRecord>(records));
}

kavusers::UserRecord record_at(std::string_view file, std::size_t n)
{
    kavusers::UserRecord record;
    auto offset = (n - 1) * kavusers::record_size;
    // A record cut short gets the bytes there are and keeps a fresh record's values behind them;
    // beyond the end of the file the whole record stays fresh.
    if (offset < file.size())
        std::memcpy(record.bytes.data(), file.data() + offset, std::min(kavusers::record_size, file.size() - offset));
    return record;
}

std::set<std::string> names_in(std::string_view file)
{
    std::set<std::string> names;
    // The only way out is end_of_list(), so the loop counts on the fresh record that record_at
    // gives past the last byte to end a file without an end mark.
    for (std::size_t n = 1;; ++n) {
        auto record = record_at(file, n);
        if (record.end_of_list())
            return names;
        auto name = record.text(kavusers::TextField::name);
        names.emplace(name.begin(), name.end());
    }
}

namespace {

// Index f means the same field here and in text_room, so the two must be changed together.
constexpr TextField text_fields[] = { TextField::name, TextField::from, TextField::password, TextField::time,
    TextField::phone };

// Room of each text field before the next one.
constexpr std::size_t text_room[] = { 37, 30, 14, 17, 16 };

}

// Covers each record with random bytes first and then writes lengths, name, level and deleted byte
// over them. One generator serves all records, so a draw added or left out changes everything
// generated after it.
std::vector<kavusers::UserRecord> generated_users(std::uint32_t seed, std::size_t count, Variation variation)
{
    std::mt19937 random(seed);
    // Gives 0 to n - 1; n must not be 0.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-";
    std::vector<kavusers::UserRecord> users(count);
    for (std::size_t n = 0; n < count; ++n) {
        auto& bytes = users[n].bytes;
        for (auto& byte : bytes)
            byte = below(8) == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(alphabet[below(alphabet.size())]);
        for (std::size_t f = 0; f < std::size(text_fields); ++f) {
            auto offset = static_cast<std::size_t>(text_fields[f]);
            // The + 1 lets a text fill its room: a name gets 0 to 37 characters. The draw is made
            // for each variation, even where the length is replaced below.
            std::size_t length = below(text_room[f] + 1);
            if (variation == Variation::ZigZag)
                length = n % 2 == 0 ? text_room[f] - below(3) : below(3);
            else if (variation == Variation::Damaged && below(4) == 0)
                length = below(184);
            bytes[offset] = static_cast<std::uint8_t>(length);
        }
        // Unique names, none of them the end of the list.
        auto number = std::to_string(n + 1);
        // Raises a length too short for the mark and the number: record 12 needs 3 for "#12". A
        // longer name goes on with the random characters behind the number.
        if (bytes[0] < number.size() + 1)
            bytes[0] = static_cast<std::uint8_t>(number.size() + 1);
        bytes[1] = '#';
        std::memcpy(bytes.data() + 2, number.data(), number.size());
        // About half of the damaged records skip this and keep the random bytes already in the
        // level's place.
        if (variation != Variation::Damaged || below(2) == 0)
            users[n].set_security(static_cast<std::uint16_t>(below(3) == 0 ? 0 : 1 + below(400)));
        bytes[kavusers::deleted_offset] = static_cast<std::uint8_t>(below(3) == 0 ? random() : 0);
    }
    return users;
}

std::string change_list_for(const std::vector<kavusers::UserRecord>& users, std::uint32_t seed, std::size_t entries)
{
    std::mt19937 random(seed);
    std::string list;
    std::size_t made = 0;
    // The limit on tries ends the loop when few or no names can be quoted, so the list may come
    // out shorter than asked. The test for no users also keeps the remainder below from dividing
    // by zero.
    for (std::size_t tries = 0; made < entries && tries < 100 * entries && !users.empty(); ++tries) {
        auto const& user = users[random() % users.size()];
        auto name = user.text(TextField::name);
        // A quoted name ends at a quote; NUL and Ctrl-Z are never part of
        // one, and an underscore reads as a blank.
        if (std::any_of(name.begin(), name.end(), [](std::uint8_t b) { return b == '"' || b == 0 || b == 0x1A || b == '_'; }))
            continue;
        // A repeated name gets a level of its own each time, and the inner loop stops early once
        // the list has all its entries.
        int repeat = random() % 5 == 0 ? 2 : 1;
        for (int i = 0; i < repeat && made < entries; ++i, ++made) {
            auto level = random() % 10 == 0 ? 0u : 1 + random() % 65535;
            list += '"';
            list.append(reinterpret_cast<const char*>(name.data()), name.size());
            list += "\"," + std::to_string(level) + "\r\n";
        }
    }
    return list;
}

DroppingEveryone dropping_everyone(int count)
{
    DroppingEveryone bbs;
    for (int i = 1; i <= count; ++i) {
        bbs.users.push_back(User("USER " + std::to_string(i)).security(10));
        // The underscore reads as a blank, so "USER_7" names the record "USER 7" made above.
        bbs.change_list += "USER_" + std::to_string(i) + ",0\r\n";
    }
    return bbs;
}

void DroppingEveryone::lay_out(const TempDir& dir) const
{
    dir.write("KAVUSERS.TMP", "");
    dir.write("USERS.BBS", user_file(users));
    dir.write("KAVUSERS.DAT", change_list);
}

}

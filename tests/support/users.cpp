#include "support/users.hpp"

#include <algorithm>
#include <cstring>

namespace test_support {

using kavusers::TextField;

User::User(std::string_view name)
{
    if (!name.empty())
        this->name(name);
}

User& User::text(TextField field, std::string_view value)
{
    auto offset = static_cast<std::size_t>(field);
    m_record.bytes[offset] = static_cast<std::uint8_t>(value.size());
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
    m_record.bytes.at(offset) = value;
    return *this;
}

User& User::fill_unused()
{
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

std::string user_file(std::initializer_list<kavusers::UserRecord> records)
{
    return user_file(std::vector<kavusers::UserRecord>(records));
}

kavusers::UserRecord record_at(std::string_view file, std::size_t n)
{
    kavusers::UserRecord record;
    auto offset = (n - 1) * kavusers::record_size;
    if (offset < file.size())
        std::memcpy(record.bytes.data(), file.data() + offset, std::min(kavusers::record_size, file.size() - offset));
    return record;
}

DroppingEveryone dropping_everyone(int count)
{
    DroppingEveryone bbs;
    for (int i = 1; i <= count; ++i) {
        bbs.users.push_back(User("USER " + std::to_string(i)).security(10));
        bbs.change_list += "USER_" + std::to_string(i) + ",0\r\n";
    }
    return bbs;
}

}

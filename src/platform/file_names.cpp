/*
 * Settles the letter case of new files from an existing name, and fits a directory name into a
 * caller's buffer.
 */
#include "platform/file_names.hpp"

#include <algorithm>

namespace platform {

void NewFileCase::follow(std::string_view name_on_disk)
{
    bool has_lower = false, has_upper = false;
    for (char c : name_on_disk) {
        has_lower = has_lower || (c >= 'a' && c <= 'z');
        has_upper = has_upper || (c >= 'A' && c <= 'Z');
    }
    // "users.bbs" turns lower case on; "Users.bbs", or a name without letters, turns it off again.
    m_lower_case = has_lower && !has_upper;
}

std::string NewFileCase::name_for(std::string_view name) const
{
    std::string made(name);
    if (m_lower_case)
        std::transform(made.begin(), made.end(), made.begin(), ascii_lower_case);
    return made;
}

std::string_view directory_name_in(std::span<char> buffer, std::string_view name)
{
    if (name.empty())
        name = ".";
    auto length = std::min(name.size(), buffer.size());
    std::copy_n(name.data(), length, buffer.data());
    // The view points into the caller's buffer and has no terminator.
    return std::string_view(buffer.data(), length);
}

}

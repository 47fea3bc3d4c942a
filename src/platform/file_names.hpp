#pragma once

// Rules on names that the file layers of the systems share.

#include <span>
#include <string>
#include <string_view>

namespace platform {

inline char ascii_lower_case(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The case of the names of new files. A board whose files are all in lower
// case keeps them so: new files follow the user file as it is named on the
// disk. Only the letters A to Z count and change; other bytes stay as they are.
class NewFileCase {
public:
    // New files are all lower case from now on when `name_on_disk` has lower
    // case letters and no capitals; else they are named as given.
    void follow(std::string_view name_on_disk);
    // The name a new file is made with for `name`.
    std::string name_for(std::string_view name) const;

private:
    bool m_lower_case = false;
};

// The directory's name for Files::directory_name: `name` in `buffer`, cut to
// fit, or "." when the system could not say (an empty `name`).
std::string_view directory_name_in(std::span<char> buffer, std::string_view name);

}

/*
 * Compares and finds file names the way DOS does, on systems where names differing only in case
 * can stand side by side. The lookup tries the exact name first and lists the directory only when
 * that is missing. NewFileCase carries the case of an existing file's name over to files made
 * later.
 */
#include "platform/file_names.hpp"

#include "platform/interrupts.hpp"

#include <algorithm>

namespace platform {

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_case(a[i]) != ascii_lower_case(b[i]))
            return false;
    }
    return true;
}

Result<DosName> find_dos_name(NameDirectory& directory, std::string_view name, const Interrupts* stop)
{
    switch (directory.look_exactly(name)) {
    case NameDirectory::Exactly::There:
        return DosName { DosName::Kind::Exact, {} };
    case NameDirectory::Exactly::Unknown:
        return DosName { DosName::Kind::Unknown, {} };
    case NameDirectory::Exactly::Missing:
        break;
    }
    TRY(directory.start_listing());
    DosName found { DosName::Kind::Missing, {} };
    std::size_t seen = 0;
    while (true) {
        auto entry = TRY(directory.next_entry());
        if (entry.empty())
            break;
        // The listing goes on after the first match, since a second one changes the answer: for
        // "users.dat", finding both "Users.dat" and "USERS.DAT" gives Unusable. The name is copied
        // because the entry lasts only until the next call.
        if (same_ignoring_case(entry, name)) {
            if (found.kind == DosName::Kind::Missing) {
                found.kind = DosName::Kind::OtherCase;
                found.on_disk = entry;
            } else {
                found.kind = DosName::Kind::Unusable;
            }
        }
        // About one batch of the system's (32 KiB of short names).
        if (++seen % 1024 == 0 && stop && stop->requested())
            return Failure::interruption();
    }
    // The first match is still stored here; clearing it keeps a caller from using one of several
    // candidates.
    if (found.kind == DosName::Kind::Unusable)
        found.on_disk.clear();
    return found;
}

void NewFileCase::follow(std::string_view name_on_disk)
{
    bool has_lower = false, has_upper = false;
    for (char c : name_on_disk) {
        has_lower = has_lower || (c >= 'a' && c <= 'z');
        has_upper = has_upper || (c >= 'A' && c <= 'Z');
    }
    // "kav1.dat" turns lower case on, "Kav1.dat" turns it off, and so does "123", which has no
    // letters.
    m_lower_case = has_lower && !has_upper;
}

std::string NewFileCase::name_for(std::string_view name) const
{
    std::string made(name);
    if (m_lower_case)
        std::transform(made.begin(), made.end(), made.begin(), ascii_lower_case);
    return made;
}

// The result points into `buffer`, has no terminator, and lasts only as long as the buffer does.
std::string_view directory_name_in(std::span<char> buffer, std::string_view name)
{
    if (name.empty())
        name = ".";
    auto length = std::min(name.size(), buffer.size());
    std::copy_n(name.data(), length, buffer.data());
    return std::string_view(buffer.data(), length);
}

}

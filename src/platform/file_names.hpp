#pragma once

// Rules on names that the file layers of the systems share.

#include "platform/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class Interrupts;

// Case as DOS folds it: only the letters A to Z have two cases; other bytes
// stay as they are.
inline char ascii_lower_case(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ascii_upper_case(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b);

// One directory as the DOS-name lookup reads it, through a system's layer.
class NameDirectory {
public:
    enum class Exactly : std::uint8_t {
        There,
        Missing,
        // The look itself failed: for the operation on the name to report.
        Unknown,
    };
    // Whether an entry of exactly this name is there, a link not followed.
    virtual Exactly look_exactly(std::string_view name) = 0;
    // Starts a read through every entry.
    virtual Result<void> start_listing() = 0;
    // The next entry's name, valid until the next call; empty after the last.
    virtual Result<std::string_view> next_entry() = 0;

protected:
    ~NameDirectory() = default;
};

// What a DOS name stands for in a directory.
struct DosName {
    enum class Kind : std::uint8_t {
        Exact,     // an entry of exactly the name
        OtherCase, // the one entry that differs from it only in case, in `on_disk`
        Missing,   // neither
        Unusable,  // two or more differ from it only in case, none is exactly it
        Unknown,   // the exact look failed; the name is used as given
    } kind;
    std::string on_disk;
};

// Why a name of Kind::Unusable is refused.
inline constexpr std::string_view unusable_name_reason = "two or more files differ from it only in case";

// The name as DOS finds it: an entry of exactly that name wins, else the
// one entry that differs from it only in case; two or more such entries make
// the name unusable (no guess is made). The directory's entries are read
// only when the exact name is not there. While `stop` is set it is looked at
// between batches of entries (a directory of a million takes a while), and
// the lookup fails with Failure::interruption() once a stop was requested.
// A failed read of the directory is the system's failure.
Result<DosName> find_dos_name(NameDirectory& directory, std::string_view name, const Interrupts* stop = nullptr);

// Whether a symbolic link may be followed, by the account that owns it: the
// run's own account's or the directory owner's, as the kernel's
// protected_symlinks rule has it for shared directories, or the superuser's
// (0), which no other account can make and which gives the run nothing its
// own rights would not. Any other could lead the run to a file of anyone's.
// With the superuser's rights only the superuser's links are trusted: the
// directory owner's would give that account the superuser's reach. A caller
// that trusts no directory's owner (the tone path, which opens what a link
// leads to for writing) passes the run's account for it.
inline bool link_trusted(std::uint32_t link_owner, std::uint32_t directory_owner, std::uint32_t run_account)
{
    return link_owner == 0 || (run_account != 0 && (link_owner == run_account || link_owner == directory_owner));
}

// The most links a walk along a path follows: more than any board's or
// device's layout needs, few enough that a loop of links ends long before
// the kernel's own limit.
inline constexpr int max_links_followed = 8;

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

#pragma once

// The one walk through a chain of symbolic links that the POSIX layer
// follows, and the trust it gives a link's owner.

#include "platform/result.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace platform::posix {

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor();
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Whose links a walk follows, for link_trusted() (file_names.hpp): the
// account the run works as, and the owner of the directory the walk starts
// in, whose links are trusted as the kernel's protected_symlinks rule trusts
// them. A walk that trusts no directory's owner names the run's account for
// both.
struct LinkTrust {
    uid_t run_account;
    uid_t directory_owner;
};

// Where a walk ends: the directory that holds the last name (open for
// lookups only) and that name there, which was no link when looked at and
// may be missing; or, with `foreign`, the first link met that is not
// trusted, which is never followed.
struct LinkEnd {
    bool foreign = false;
    int links_followed = 0;
    Descriptor directory;
    std::string name;
    // The kind of file the last name was (its S_IFMT bits); 0 when missing.
    mode_t type = 0;
};

// Walks `path` from `start` (from the root when it begins with a slash) one
// name at a time, each opened without following it, so that what is judged
// is what is followed: every link met, at the last name or on the way,
// including each link in a directory that a link's target passes through,
// must be trusted. A relative target goes on from its link's directory; at
// most max_links_followed links are followed. A name followed by a slash
// must be a directory. A step that fails is the failure of `operation` on `subject`.
Result<LinkEnd> walk_links(
    Descriptor start, std::string_view path, LinkTrust trust, std::string_view operation, std::string_view subject);

}

/*
 * Resolves a path to its final directory and name without letting the kernel follow a link. The
 * text still to be walked is one string: each round cuts a name from its front, opens it relative
 * to the current directory and examines it through that descriptor. A directory becomes the
 * current one, a trusted link's target goes in front of the remaining text, and a last name that
 * is no link ends the walk.
 */
#include "platform/posix/link_walk.hpp"

#include "platform/failure.hpp"
#include "platform/file_names.hpp"
#include "platform/posix/system.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace platform::posix {

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        (void)close(m_fd);
}

Result<LinkEnd> walk_links(
    Descriptor start, std::string_view path, LinkTrust trust, std::string_view operation, std::string_view subject)
{
    LinkEnd end;
    end.directory = std::move(start);
    auto from_root = [&]() -> Result<void> {
        end.directory = Descriptor(TRY(in_operation(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), operation, subject)));
        return {};
    };
    std::string rest(path);
    if (rest.starts_with('/'))
        TRY(from_root());
    std::vector<char> target(PATH_MAX + 1);
    while (true) {
        auto first = rest.find_first_not_of('/');
        rest.erase(0, first == std::string::npos ? rest.size() : first);
        auto length = rest.find('/');
        std::string part = rest.substr(0, length);
        // The slash stays in front of the rest, so "x/" leaves "/" and x is not yet last: the next
        // round finds an empty name and ends at "." inside x.
        rest.erase(0, length == std::string::npos ? rest.size() : length);
        bool last = rest.empty();
        if (part.empty() || part == ".") {
            if (!last)
                continue;
            // "x/" and "x/." name x's directory itself, which an open for
            // a file refuses. Not `= "."`, of which GCC 12 warns (a false
            // overlap).
            part.assign(1, '.');
        }
        auto opened = openat(end.directory.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        Descriptor at(opened.failed() ? -1 : opened.value());
        auto looked = opened.failed() ? Result<struct stat>(opened.failure()) : fstat(at.get());
        struct stat st {};
        bool known = !looked.failed();
        if (known)
            st = looked.value();
        if (!known || !S_ISLNK(st.st_mode)) {
            // The end of the chain, missing or not: the open tells.
            if (last) {
                end.name = std::move(part);
                end.type = known ? st.st_mode & S_IFMT : 0;
                return end;
            }
            if (!known)
                return in_operation(looked.failure(), operation, subject);
            if (!S_ISDIR(st.st_mode))
                return failure_from_errno(ENOTDIR, operation, subject);
            // Move assignment swaps, so `at` takes the old directory's descriptor and closes it
            // when this round ends.
            end.directory = std::move(at);
            continue;
        }
        if (!link_trusted(st.st_uid, trust.directory_owner, trust.run_account)) {
            end.foreign = true;
            return end;
        }
        if (++end.links_followed > max_links_followed)
            return failure_from_errno(ELOOP, operation, subject);
        // The link itself, through its own descriptor: never a second look
        // at a name that may have changed.
        auto size = TRY(in_operation(readlinkat(at.get(), "", target), operation, subject));
        std::string next(target.data(), size);
        if (next.empty())
            return failure_from_errno(ENOENT, operation, subject);
        if (next.front() == '/')
            TRY(from_root());
        // The rest is empty or begins with a slash, so plain joining is enough: for "a/b" where a
        // links to "c/d", "c/d" and "/b" give "c/d/b".
        rest = next + rest;
    }
}

}

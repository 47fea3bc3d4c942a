#include "platform/account.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string call_failed(std::string const& owner, std::string_view call, int err)
{
    return "cannot work as its owner, " + owner + ": " + std::string(call) + ": " + std::strerror(err);
}

bool same_groups(std::vector<gid_t> const& wanted)
{
    std::vector<gid_t> held(wanted.size() + 1);
    int count = ::getgroups(static_cast<int>(held.size()), held.data());
    if (count != static_cast<int>(wanted.size()))
        return false;
    for (auto group : wanted) {
        if (std::find(held.begin(), held.begin() + count, group) == held.begin() + count)
            return false;
    }
    return true;
}

}

std::string refusal_to_go_through(std::string_view name)
{
    if (::geteuid() != 0)
        return {};
    std::string path(name);
    struct stat directory {};
    if (::stat(path.c_str(), &directory) != 0)
        return std::string("cannot tell who may write it: ") + std::strerror(errno);
    // Root's own group is root's to give.
    bool group_may_write = (directory.st_mode & S_IWGRP) && directory.st_gid != 0;
    if ((group_may_write || (directory.st_mode & S_IWOTH)) && !(directory.st_mode & S_ISVTX))
        return "other accounts may write it, so a run as root uses no directory in it (another account could "
               "swap one for a link); run usersbbs as the account the files are for";
    return {};
}

std::string work_as_directory_owner(std::string_view name)
{
    if (::geteuid() != 0)
        return {};
    std::string path(name);
    struct stat directory {};
    // A link is its owner's to change, whatever it leads to.
    if (::lstat(path.c_str(), &directory) != 0)
        return std::string("cannot tell who owns it: ") + std::strerror(errno);
    if (directory.st_uid == 0)
        return {};

    // Without an account there is no group to take but a guess, and a guess
    // (the directory's group, say) could be a privileged one.
    std::vector<char> entries(16384);
    struct passwd entry {};
    struct passwd* account = nullptr;
    int err;
    while ((err = ::getpwuid_r(directory.st_uid, &entry, entries.data(), entries.size(), &account)) == ERANGE
        && entries.size() < 1024 * 1024)
        entries.resize(entries.size() * 2);
    if (!account) {
        return "owned by user id " + std::to_string(directory.st_uid)
            + ", which has no entry in the user database, so a run as root cannot work as its owner";
    }
    std::string owner = std::string("user ") + account->pw_name;
    uid_t uid = account->pw_uid;
    gid_t gid = account->pw_gid;

    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(account->pw_name, gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            return call_failed(owner, "getgrouplist", ENOMEM);
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));

    // Groups first, while the process may still change them; the user last,
    // real, effective and saved alike, so that no way back is left.
    if (::setgroups(groups.size(), groups.data()) != 0)
        return call_failed(owner, "setgroups", errno);
    if (::setresgid(gid, gid, gid) != 0)
        return call_failed(owner, "setresgid", errno);
    if (::setresuid(uid, uid, uid) != 0)
        return call_failed(owner, "setresuid", errno);

    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    bool switched = ::getresuid(&ruid, &euid, &suid) == 0 && ruid == uid && euid == uid && suid == uid
        && ::getresgid(&rgid, &egid, &sgid) == 0 && rgid == gid && egid == gid && sgid == gid && same_groups(groups)
        && ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0;
    if (!switched)
        return call_failed(owner, "the check afterwards", EPERM);
    // The kernel leaves the process undumpable after the change, so the new
    // account cannot trace it to reach the terminal it holds.
    return {};
}

}

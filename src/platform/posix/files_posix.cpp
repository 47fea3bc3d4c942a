#include "platform/failure.hpp"
#include "platform/file_names.hpp"
#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/posix/link_walk.hpp"
#include "platform/posix/system.hpp"
#include "platform/result.hpp"
#include "platform/shown_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

FileStatus status_of(const struct stat& st)
{
    FileStatus result;
    result.exists = true;
    result.is_regular = S_ISREG(st.st_mode);
    result.is_symlink = S_ISLNK(st.st_mode);
    result.permission_bits = st.st_mode & 07777;
    result.owner_id = st.st_uid;
    result.group_id = st.st_gid;
    result.size_bytes = static_cast<std::uint64_t>(st.st_size);
    result.stamp.device = static_cast<std::uint64_t>(st.st_dev);
    result.stamp.file_number = static_cast<std::uint64_t>(st.st_ino);
    result.stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    result.stamp.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return result;
}

bool in_group(gid_t group)
{
    if (::getegid() == group)
        return true;
    gid_t groups[256];
    int count = ::getgroups(256, groups);
    return std::find(groups, groups + std::max(count, 0), group) != groups + std::max(count, 0);
}

// What the kernel would allow this process on the file `st` describes, from
// its mode and the process's credentials (not access(), which asks about a
// name), for a file whose owner's write bit is set.
bool may_write(int fd, const struct stat& st)
{
    if ((st.st_mode & S_IWUSR) == 0)
        return false;
    auto volume = posix::fstatvfs(fd);
    if (!volume.failed() && (volume.value().f_flag & ST_RDONLY) != 0)
        return false;
#ifdef FS_IOC_GETFLAGS
    // chattr +i or +a: not even root may write it in place.
    int flags = 0;
    if (!posix::ioctl(fd, FS_IOC_GETFLAGS, &flags).failed() && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
        return false;
#endif
    auto user = ::geteuid();
    if (user == 0 || user == st.st_uid)
        return true;
    if (in_group(st.st_gid))
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// The access list as the kernel keeps it in an extended attribute: a
// version word, then entries of a tag, the rights (read 4, write 2, run 1)
// and an account's or group's number, all little-endian.
constexpr char access_list_attribute[] = "system.posix_acl_access";
constexpr std::uint32_t access_list_version = 2;
constexpr std::size_t access_list_header_bytes = 4;
constexpr std::size_t access_entry_bytes = 8;
enum AccessTag : std::uint16_t {
    owner_entry = 0x01,
    owning_group_entry = 0x04,
    mask_entry = 0x10,
    others_entry = 0x20,
};

std::uint32_t little_endian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// The list with the rights of the owner, the group class (the mask, or the
// owning group where there is none) and others no more than the bits allow,
// as a change of the mode would leave it; the owner's are the bits' own.
// False for a list of a form this does not know.
bool narrow_access_list(std::vector<std::uint8_t>& list, std::uint32_t permission_bits)
{
    if (list.size() < access_list_header_bytes || (list.size() - access_list_header_bytes) % access_entry_bytes != 0
        || little_endian(list.data(), 4) != access_list_version)
        return false;
    bool has_mask = false;
    for (auto i = access_list_header_bytes; i < list.size(); i += access_entry_bytes)
        has_mask = has_mask || little_endian(&list[i], 2) == mask_entry;
    for (auto i = access_list_header_bytes; i < list.size(); i += access_entry_bytes) {
        auto tag = little_endian(&list[i], 2);
        auto rights = little_endian(&list[i + 2], 2);
        if (tag == owner_entry)
            rights = permission_bits >> 6 & 7;
        else if (tag == mask_entry || (tag == owning_group_entry && !has_mask))
            rights &= permission_bits >> 3 & 7;
        else if (tag == others_entry)
            rights &= permission_bits & 7;
        else
            continue; // named accounts and groups: the mask limits them
        list[i + 2] = static_cast<std::uint8_t>(rights);
        list[i + 3] = 0;
    }
    return true;
}

// Outside bytes as the operator may see them (shown_bytes.hpp).
std::string shown(std::string_view bytes)
{
    std::string text;
    for (auto c : bytes) {
        char form[4];
        text.append(form, put_shown(form, static_cast<unsigned char>(c), Quoting::Bare));
    }
    return text;
}

// A name from the account database as the operator may see it; the number
// where there is none.
std::string shown_name(const char* name, std::uint32_t number)
{
    return name ? shown(name) : std::to_string(number);
}

std::string group_name(gid_t group)
{
    std::vector<char> buffer(1024);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    return shown_name(found ? found->gr_name : nullptr, group);
}

std::string account_name(uid_t account)
{
    std::vector<char> buffer(1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    return shown_name(found ? found->pw_name : nullptr, account);
}

class PosixFile final : public File {
public:
    PosixFile(int fd, std::string name, bool writable)
        : m_fd(fd)
        , m_name(std::move(name))
        , m_writable(writable)
    {
    }

    ~PosixFile() override
    {
        if (m_fd >= 0)
            (void)posix::close(m_fd);
    }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto n = TRY(posix::in_operation(
                posix::pread(m_fd, buffer.subspan(done), static_cast<off_t>(offset + done)), "read", m_name));
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        if (!m_writable)
            return write_refused("write", m_name);
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = TRY(posix::in_operation(
                posix::pwrite(m_fd, bytes.subspan(done), static_cast<off_t>(offset + done)), "write", m_name));
            // A write that stores nothing without an error is a full device.
            if (n == 0)
                return failure_from_errno(ENOSPC, "write", m_name);
            done += n;
        }
        return {};
    }

    Result<void> sync() override
    {
#ifdef SYNC_FILE_RANGE_WRITE
        m_waiting_length = 0;
#endif
        return posix::in_operation(posix::fsync(m_fd), "flush", m_name);
    }

    void start_write_out(std::uint64_t offset, std::uint64_t length) override
    {
#ifdef SYNC_FILE_RANGE_WRITE
        // Asked for once a few megabytes are waiting, pieces that follow on
        // joined: each request costs about as much as the writing it starts.
        // Only starts the write-out; the flush still waits for it and reports
        // its errors.
        if (m_waiting_length != 0 && offset != m_waiting_offset + m_waiting_length)
            write_out_waiting();
        if (m_waiting_length == 0)
            m_waiting_offset = offset;
        m_waiting_length += length;
        if (m_waiting_length >= write_out_bytes)
            write_out_waiting();
#else
        (void)offset;
        (void)length;
#endif
    }

    Result<void> close() override
    {
        if (m_fd < 0)
            return {};
        int fd = m_fd;
        m_fd = -1;
        return posix::in_operation(posix::close(fd), "close", m_name);
    }

    bool writable() const override { return m_writable; }
    int descriptor() const { return m_fd; }
    std::string_view name() const override { return m_name; }

    Result<FileAccess> access() override
    {
        auto st = TRY(posix::in_operation(posix::fstat(m_fd), "status", m_name));
        FileAccess result;
        result.owner_id = st.st_uid;
        result.group_id = st.st_gid;
        // Asked for its size first; it may change in between.
        int err = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto size = posix::fgetxattr(m_fd, access_list_attribute, {});
            if (!size.failed()) {
                result.access_list.resize(size.value());
                size = posix::fgetxattr(m_fd, access_list_attribute, result.access_list);
            }
            if (!size.failed()) {
                result.access_list.resize(size.value());
                return result;
            }
            result.access_list.clear();
            err = posix::error_of(size.failure());
            // None, or a file system that keeps none: the bits say it all.
            if (err == ENODATA || err == ENOTSUP)
                return result;
            if (err != ERANGE)
                break;
        }
        result.unreadable = std::strerror(err);
        return result;
    }

    Result<std::string> take_access(const FileAccess& like, std::uint32_t permission_bits) override
    {
        permission_bits &= 0777;
        // Only a privileged process gives a file away; any other may still
        // give it a group it is in.
        if (auto given = posix::fchown(m_fd, like.owner_id, like.group_id); given.failed()) {
            if (posix::error_of(given.failure()) != EPERM)
                return posix::in_operation(given.failure(), "set owner", m_name);
            if (auto group = posix::fchown(m_fd, static_cast<uid_t>(-1), like.group_id); group.failed()) {
                if (posix::error_of(group.failure()) != EPERM)
                    return posix::in_operation(group.failure(), "set owner", m_name);
                return owner_only(permission_bits,
                    "its group " + group_name(like.group_id) + " could not be given to the new files (the run works as "
                        + account_name(::geteuid()) + ")");
            }
        }
        if (!like.unreadable.empty())
            return owner_only(permission_bits, "its access list could not be read (" + like.unreadable + ")");
        if (!like.access_list.empty()) {
            auto list = like.access_list;
            if (!narrow_access_list(list, permission_bits))
                return owner_only(permission_bits, "its access list is of a form this program does not know");
            // The list sets the mode's bits too.
            if (auto set = posix::fsetxattr(m_fd, access_list_attribute, list); set.failed())
                return owner_only(permission_bits,
                    std::string("its access list could not be given to the new files (")
                        + std::strerror(posix::error_of(set.failure())) + ")");
            return std::string();
        }
        // A list that the directory's default list gave the new file goes
        // before the bits give its entries any right.
        if (auto removed = posix::fremovexattr(m_fd, access_list_attribute); removed.failed()) {
            int err = posix::error_of(removed.failure());
            if (err != ENODATA && err != ENOTSUP)
                return owner_only(permission_bits,
                    std::string("the directory's access list for new files could not be taken from the new files (")
                        + std::strerror(err) + ")");
        }
        TRY(posix::in_operation(posix::fchmod(m_fd, permission_bits), "set permissions", m_name));
        return std::string();
    }

    Result<FileStatus> status() override
    {
        auto st = TRY(posix::in_operation(posix::fstat(m_fd), "status", m_name));
        auto result = status_of(st);
        result.may_write = may_write(m_fd, st);
        return result;
    }

    Result<DataExtent> data_extent(std::uint64_t offset) override
    {
        auto at = static_cast<off_t>(offset);
        auto data = posix::lseek(m_fd, at, SEEK_DATA);
        if (data.failed()) {
            // Nothing stored from here to the end.
            if (posix::error_of(data.failure()) == ENXIO) {
                auto st = TRY(posix::in_operation(posix::fstat(m_fd), "status", m_name));
                auto size = std::max<std::uint64_t>(offset, static_cast<std::uint64_t>(st.st_size));
                return DataExtent { size, size };
            }
            // A file system without holes to tell of.
            return DataExtent { offset, UINT64_MAX };
        }
        auto start = data.value();
        auto hole = posix::lseek(m_fd, start, SEEK_HOLE);
        if (hole.failed())
            return DataExtent { static_cast<std::uint64_t>(start), UINT64_MAX };
        return DataExtent { static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(hole.value()) };
    }

    Result<bool> clone_from(File& from) override
    {
#ifdef FICLONE
        auto source = from.system_handle();
        if (source < 0 || !m_writable)
            return false;
        auto cloned = posix::ioctl(m_fd, FICLONE, static_cast<int>(source));
        if (!cloned.failed())
            return true;
        // Most often a file system that cannot share blocks, or two files
        // on different ones, which the clone leaves as they were; any other
        // error the copy meets again and reports. Whatever a clone cut short
        // left in the file goes first.
        int err = posix::error_of(cloned.failure());
        if (err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS)
            return false;
        if (posix::ftruncate(m_fd, 0).failed())
            return failure_from_errno(err, "copy", m_name);
#else
        (void)from;
#endif
        return false;
    }

    std::intptr_t system_handle() const override { return m_fd; }

    OthersOpen others_hold_open() override
    {
#ifdef F_SETLEASE
        // A write lease is granted only while no other descriptor of the
        // file is open anywhere, and given back at once. An open by another
        // program in that instant breaks it, which the kernel tells with
        // SIGIO: ignored meanwhile, so that it ends no run.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, &before);
        auto lease = posix::fcntl(m_fd, F_SETLEASE, F_WRLCK);
        if (!lease.failed())
            (void)posix::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        ::sigaction(SIGIO, &before, nullptr);
        if (!lease.failed())
            return OthersOpen::No;
        if (posix::error_of(lease.failure()) == EAGAIN)
            return OthersOpen::Yes;
        // EACCES: neither the file's owner nor allowed leases; EINVAL: a
        // file system without them.
#endif
        return OthersOpen::Unknown;
    }

private:
#ifdef SYNC_FILE_RANGE_WRITE
    static constexpr std::uint64_t write_out_bytes = 4 * 1024 * 1024;
    void write_out_waiting()
    {
        (void)posix::sync_file_range(m_fd, static_cast<off_t>(m_waiting_offset),
            static_cast<off_t>(m_waiting_length), SYNC_FILE_RANGE_WRITE);
        m_waiting_length = 0;
    }
    std::uint64_t m_waiting_offset = 0;
    std::uint64_t m_waiting_length = 0;
#endif
    // What could not be given leaves the file its owner's alone: the bits
    // of the group class (an access list's mask) and of others go, and so
    // does any list, where it can.
    Result<std::string> owner_only(std::uint32_t permission_bits, std::string reason)
    {
        (void)posix::fremovexattr(m_fd, access_list_attribute);
        TRY(posix::in_operation(posix::fchmod(m_fd, permission_bits & 0700), "set permissions", m_name));
        return reason + "; they are readable by their owner only";
    }

    int m_fd;
    std::string m_name;
    bool m_writable;
};

// What a DOS name stands for in the directory.
struct Resolved {
    // ForeignLink: a symbolic link that is never followed, or one that leads
    // through such a link.
    enum class Kind { Found, Missing, Unusable, ForeignLink } kind;
    std::string path; // the name on disk (Found, ForeignLink), or the one to create (Missing)
    // A symbolic link whose every link on the way may be followed.
    bool follow = false;
};

using posix::Descriptor;
using posix::LinkEnd;

// A name that matches two or more files in other cases and none exactly.
Failure unusable(std::string_view operation, std::string_view name)
{
    return failure_of(ErrorNumber::PathAccess, operation, name, unusable_name_reason);
}

// A link that follow_links() does not trust, at the name or further on.
Failure foreign_link(std::string_view operation, std::string_view name)
{
    return failure_of(ErrorNumber::PermissionDenied, operation, name,
        "a symbolic link that belongs to another account, which is never followed");
}

Failure not_regular(std::string_view name)
{
    return failure_of(ErrorNumber::BadFileMode, "open", name, "not a regular file");
}

// Who holds a lock on the file `fd` is open on, as /proc/locks tells
// ("process 812 (kavusers) of user bbs"); empty where it does not.
std::string lock_holder(int fd)
{
#ifdef __linux__
    auto file = posix::fstat(fd);
    if (file.failed())
        return {};
    auto const& st = file.value();
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return {};
    // "1: FLOCK  ADVISORY  WRITE 812 08:01:1234 0 EOF"; a waiter's line has
    // "->" for its kind.
    long pid = 0;
    char line[256];
    while (pid <= 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16] = {};
        long holder = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &holder, &major_number, &minor_number, &inode)
                == 5
            && std::strcmp(kind, "FLOCK") == 0 && major_number == major(st.st_dev)
            && minor_number == minor(st.st_dev) && inode == st.st_ino)
            pid = holder;
    }
    std::fclose(locks);
    // 0 or less: a process of another pid namespace, or none any more.
    if (pid <= 0)
        return {};
    auto process = "/proc/" + std::to_string(pid);
    std::string holder = "process " + std::to_string(pid);
    if (std::FILE* comm = std::fopen((process + "/comm").c_str(), "re")) {
        char name[32] = {};
        if (std::fgets(name, sizeof name, comm))
            holder += " (" + std::string(name, std::strcspn(name, "\n")) + ")";
        std::fclose(comm);
    }
    if (auto process_status = posix::stat(process.c_str()); !process_status.failed()) {
        holder += " of user " + account_name(process_status.value().st_uid);
    }
    // A program's name is its own to choose.
    return shown(holder);
#else
    (void)fd;
    return {};
#endif
}

// The directory a path names its file in (the current one for a bare name)
// as the DOS-name lookup reads it. What the exact look found is kept for the
// link rule, so that the name is looked at once.
class DirectoryOfPath final : public NameDirectory {
public:
    // `directory`: "" for the current one, else a path ending in a slash.
    explicit DirectoryOfPath(std::string_view directory)
        : m_directory(directory)
    {
    }
    Exactly look_exactly(std::string_view name) override
    {
        std::string exact = m_directory + std::string(name);
        auto st = posix::lstat(exact.c_str());
        if (!st.failed()) {
            exact_status = st.value();
            return Exactly::There;
        }
        return posix::error_of(st.failure()) == ENOENT ? Exactly::Missing : Exactly::Unknown;
    }
    Result<void> start_listing() override
    {
        m_entries.emplace(TRY(posix::DirectoryStream::open(m_directory.empty() ? "." : m_directory.c_str())));
        return {};
    }
    // Closed as soon as the last entry is read.
    Result<std::string_view> next_entry() override
    {
        auto entry = TRY(m_entries->next());
        if (entry.empty())
            m_entries.reset();
        return entry;
    }

    struct stat exact_status {};

private:
    std::string m_directory;
    std::optional<posix::DirectoryStream> m_entries;
};

class PosixFiles final : public Files {
public:
    Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode, std::uint32_t permission_bits) override
    {
        return std::unique_ptr<File>(TRY(open_file(name, mode, permission_bits)));
    }

    Result<void> remove(std::string_view name) override
    {
        auto path = TRY(existing(name, "delete"));
        TRY(posix::in_operation(posix::unlink(path.c_str()), "delete", name));
        forget_made(name);
        return {};
    }

    Result<void> rename(std::string_view from, std::string_view to) override
    {
        auto from_path = TRY(existing(from, "rename"));
        auto target = TRY(resolve(to, "rename"));
        if (target.kind == Resolved::Kind::Unusable)
            return unusable("rename", to);
        // A link at `to`, anyone's, is replaced itself: a rename never
        // follows it.
        if (auto renamed = posix::rename(from_path.c_str(), target.path.c_str()); renamed.failed()) {
            // These tell of what stands at `to`: a directory.
            int err = posix::error_of(renamed.failure());
            bool about_to = err == EISDIR || err == ENOTEMPTY || err == EEXIST;
            return failure_from_errno(err, "rename", about_to ? to : from);
        }
        forget_made(from);
        return {};
    }

    Result<Replaced> replace(
        std::string_view from, const FileStatus& made, std::string_view to, const FileStatus& expected) override
    {
        auto from_path = TRY(existing(from, "rename"));
        auto target = TRY(resolve(to, "rename"));
        if (target.kind == Resolved::Kind::Unusable)
            return unusable("rename", to);
        auto const& to_path = target.path;
        // What `path` is now (missing: exists false), or the errno of the look.
        auto look = [](const std::string& path, FileStatus& now) {
            auto st = posix::lstat(path.c_str());
            if (!st.failed()) {
                now = status_of(st.value());
                return 0;
            }
            now = FileStatus {};
            int err = posix::error_of(st.failure());
            return err == ENOENT ? 0 : err;
        };
        FileStatus now;
#ifdef RENAME_EXCHANGE
        // The run's file must still be the one to swap in: what stands at
        // `to` after the swap is left there when it is not the run's.
        if (int err = look(from_path, now); err != 0)
            return failure_from_errno(err, "status", from);
        if (!same_identity(made, now))
            return Replaced::NotTheFileMade;
        // A name that was free must still be when the file takes it.
        unsigned flags = expected.exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        auto swapped = posix::renameat2(from_path.c_str(), to_path.c_str(), flags);
        if (!swapped.failed()) {
            // What took the name must be the run's file, and what came back
            // the file the run looked at.
            auto answer = Replaced::Yes;
            auto looked_at = to;
            int err = look(to_path, now);
            if (err == 0 && now.exists && !same_identity(made, now)) {
                // Another program's file has the name: put there since the
                // swap (a node's own replace), or swapped in for the run's
                // file before it; no look tells which. It stays, as any
                // later rename of that program's would leave it, and only
                // the file the swap took out goes, as the replace meant.
                FileStatus out;
                if (expected.exists && look(from_path, out) == 0 && same_identity(expected, out)
                    && same_writes(expected, out))
                    (void)posix::unlink(from_path.c_str());
                return Replaced::TakenByOthers;
            }
            if (err == 0 && !same_identity(made, now))
                answer = Replaced::NotTheFileMade;
            if (err == 0 && answer == Replaced::Yes && expected.exists) {
                looked_at = from;
                err = look(from_path, now);
                // What the swap took out is gone already: another program
                // removed it, as the replace was about to.
                if (err == 0 && !now.exists)
                    return answer;
                if (err == 0 && (!same_identity(expected, now) || !same_writes(expected, now)))
                    answer = Replaced::NotTheFileChecked;
            }
            if (err == 0 && answer == Replaced::Yes) {
                // The old file, now under the new one's name.
                if (expected.exists) {
                    auto removed = posix::unlink(from_path.c_str());
                    if (removed.failed() && posix::error_of(removed.failure()) != ENOENT)
                        return Replaced::OldFileLeft;
                }
                return answer;
            }
            // Put back: swapped again (or moved back to the free name), else
            // moved over the run's own file, which the run can make again.
            auto back = expected.exists
                ? posix::renameat2(from_path.c_str(), to_path.c_str(), RENAME_EXCHANGE)
                : posix::renameat2(to_path.c_str(), from_path.c_str(), RENAME_NOREPLACE);
            if (back.failed() && expected.exists)
                TRY(posix::in_operation(posix::rename(from_path.c_str(), to_path.c_str()), "rename", to));
            if (err != 0)
                return failure_from_errno(err, "status", looked_at);
            return answer;
        }
        int err = posix::error_of(swapped.failure());
        if (err == EEXIST || (err == ENOENT && expected.exists && !posix::lstat(from_path.c_str()).failed()))
            return Replaced::NotTheFileChecked;
        // A file system or kernel that cannot swap names has the plain
        // rename, with both names looked at just before.
        if (err != EINVAL && err != ENOSYS)
            return posix::in_operation(swapped.failure(), "rename", from);
#endif
        if (int err = look(from_path, now); err != 0)
            return failure_from_errno(err, "status", from);
        if (!same_identity(made, now))
            return Replaced::NotTheFileMade;
        if (int err = look(to_path, now); err != 0)
            return failure_from_errno(err, "status", to);
        if (!same_identity(expected, now) || !same_writes(expected, now))
            return Replaced::NotTheFileChecked;
        TRY(posix::in_operation(posix::rename(from_path.c_str(), to_path.c_str()), "rename", from));
        return Replaced::Yes;
    }

    // The old file lives on as long as a descriptor holds it.
    bool replaces_open_files() const override { return true; }

    Result<void> sync_directory() override
    {
        auto opened = TRY(posix::in_operation(posix::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open", "."));
        Descriptor directory(opened);
        return posix::in_operation(posix::fsync(directory.get()), "flush", ".");
    }

    std::string_view directory_name(std::span<char> buffer) override
    {
        std::vector<char> name(4096);
        while (true) {
            auto found = posix::getcwd(name);
            if (!found.failed())
                break;
            if (posix::error_of(found.failure()) != ERANGE || name.size() >= 1024 * 1024)
                return directory_name_in(buffer, {});
            name.resize(name.size() * 2);
        }
        return directory_name_in(buffer, name.data());
    }

    Result<FileStatus> status(std::string_view name) override
    {
        auto resolved = TRY(resolve(name, "status"));
        if (resolved.kind == Resolved::Kind::Unusable)
            return unusable("status", name);
        if (resolved.kind == Resolved::Kind::ForeignLink)
            return foreign_link("status", name);
        if (resolved.kind == Resolved::Kind::Missing)
            return FileStatus {};
        auto looked = posix::lstat(resolved.path.c_str());
        if (looked.failed()) {
            if (posix::error_of(looked.failure()) == ENOENT)
                return FileStatus {};
            return posix::in_operation(looked.failure(), "status", name);
        }
        auto const& st = looked.value();
        auto result = status_of(st);
        // The kernel lets a privileged process write anything; the owner's
        // bit is what the sysop set to say "leave this file alone".
        result.may_write = (st.st_mode & S_IWUSR) != 0
            && !posix::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS).failed();
        return result;
    }

    Result<LockedFile> open_locked(std::string_view name) override
    {
        auto marker = TRY(open_file(name, OpenMode::ReadOnly, 0));
        std::string marker_name(marker->name());
        // Read-only and never written: nothing can be lost in its close.
        (void)marker->close();
        // The lock is the directory's, not the marker's: a start-up script
        // may delete the marker and make it anew while a run works, and a
        // second run would lock the new file and work beside the first.
        int fd = TRY(posix::in_operation(posix::open(".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC), "lock", "."));
        LockedFile locked;
        locked.file = std::make_unique<PosixFile>(fd, std::move(marker_name), false);
        // flock, not fcntl: an exclusive fcntl lock needs a descriptor open
        // for writing, and the marker is only ever read.
        auto lock = posix::flock(fd, LOCK_EX | LOCK_NB);
        if (!lock.failed())
            return locked;
        int err = posix::error_of(lock.failure());
        if (err == EWOULDBLOCK) {
            locked.state = LockState::HeldElsewhere;
            locked.set_reason(lock_holder(fd));
            return locked;
        }
        // ENOLCK, EOPNOTSUPP, EBADF (an NFS mount wants a writable
        // descriptor) and whatever else: no lock to be had here.
        locked.state = LockState::Unsupported;
        locked.set_reason(std::strerror(err));
        return locked;
    }

    void stop_lookups_on(const Interrupts* stop) override { m_stop = stop; }

    Result<void> name_new_files_like(std::string_view name) override
    {
        auto resolved = TRY(resolve(name, "status"));
        if (resolved.kind == Resolved::Kind::Found)
            m_new_files.follow(resolved.path);
        return {};
    }

private:
    Result<std::unique_ptr<PosixFile>> open_file(std::string_view name, OpenMode mode, std::uint32_t permission_bits)
    {
        // The name may change between the look and the open: a link that
        // takes a file's place is refused by the open itself, and a link
        // that is followed must still be the one looked at. Either way the
        // name is looked at again, a few times at most.
        for (int look = 1;; ++look) {
            auto resolved = TRY(resolve(name, "open"));
            if (resolved.kind == Resolved::Kind::Unusable)
                return unusable("open", name);
            if (resolved.kind == Resolved::Kind::ForeignLink)
                return foreign_link("open", name);
            // Emptying through a link, even an allowed one, would need the
            // link checked again between the open and the truncation, a gap
            // that an account able to rename entries could use.
            if (mode == OpenMode::CreateOrTruncate && resolved.follow)
                return failure_of(ErrorNumber::PermissionDenied, "open", name,
                    "a symbolic link, which is never followed to empty a file");
            if (auto file = TRY(open_resolved(name, resolved, mode, permission_bits)))
                return file;
            if (look == 3)
                return foreign_link("open", name);
        }
    }

    // The file, or nothing when the name was not what it was when looked at.
    Result<std::unique_ptr<PosixFile>> open_resolved(std::string_view name, Resolved const& resolved, OpenMode mode,
        std::uint32_t permission_bits)
    {
        bool found = resolved.kind == Resolved::Kind::Found;
        auto const& path = resolved.path;
        // A followed link is walked again link by link, each judged anew:
        // what is opened is the end of the chain as it stands now, by its
        // own name in its own directory.
        LinkEnd end;
        if (resolved.follow) {
            end = TRY(follow_links(path, name, "open"));
            if (end.foreign)
                return foreign_link("open", name);
        }
        int at = resolved.follow ? end.directory.get() : AT_FDCWD;
        auto const& opened_path = resolved.follow ? end.name : path;
        // Never a terminal that would become the run's, and never through a
        // link that was not looked at.
        int common = O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
        auto opened = Result<int>(-1);
        bool writable = true;
        switch (mode) {
        case OpenMode::ReadOnly:
        case OpenMode::ReadToReplace:
            if (!found)
                return failure_from_errno(ENOENT, "open", name);
            // Only a plain file is opened at the end of a chain: opening a
            // device acts (a serial line raises its modem signals, a
            // watchdog is armed), and a link can name any device. What took
            // the end's place since the look is refused after the open, as a
            // name that is no link is.
            if (resolved.follow && end.type == S_IFDIR)
                return failure_from_errno(EISDIR, "open", name);
            if (resolved.follow && end.type != 0 && end.type != S_IFREG)
                return not_regular(name);
            // Without O_NONBLOCK a FIFO in the file's place would hold the
            // run until some other program opened it; it is refused below.
            opened = posix::openat(at, opened_path.c_str(), O_RDONLY | O_NONBLOCK | common);
            writable = false;
            break;
        case OpenMode::CreateOrTruncate:
            // A new file loses the umask's bits, as any new file does. Never
            // through a link (see open()).
            opened = posix::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_TRUNC | common, permission_bits);
            break;
        case OpenMode::CreateExclusive:
            if (found)
                return failure_from_errno(EEXIST, "open", name);
            opened = posix::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, permission_bits);
            // The umask may have taken bits away; the caller asked for these.
            if (!opened.failed()) {
                if (auto bits = posix::fchmod(opened.value(), permission_bits); bits.failed()) {
                    (void)posix::close(opened.value());
                    (void)posix::unlink(path.c_str());
                    return posix::in_operation(bits.failure(), "open", name);
                }
            }
            break;
        }
        if (opened.failed()) {
            int err = posix::error_of(opened.failure());
            // A link took the file's place after the look.
            if (err == ELOOP)
                return std::unique_ptr<PosixFile>();
            // A FIFO that no program reads refuses a non-blocking open for writing.
            if (err == ENXIO) {
                auto there = posix::fstatat(at, opened_path.c_str(), AT_SYMLINK_NOFOLLOW);
                if (!there.failed() && !S_ISREG(there.value().st_mode))
                    return not_regular(name);
            }
            return posix::in_operation(opened.failure(), "open", name);
        }
        int fd = opened.value();
        auto file = std::make_unique<PosixFile>(fd, path, writable);
        // An fstat that fails leaves the file as opened; only what it tells is acted on.
        auto opened_status = posix::fstat(fd);
        bool known = !opened_status.failed();
        struct stat st {};
        if (known)
            st = opened_status.value();
        if (known && mode == OpenMode::CreateExclusive)
            m_made.push_back(Made { std::string(name), path, st.st_dev, st.st_ino });
        if (known && S_ISDIR(st.st_mode))
            return failure_from_errno(EISDIR, "open", name);
        // A FIFO, socket or device never ends or never holds the file's bytes:
        // reading one could wait for ever or run without end. A file created
        // exclusively is always a plain one.
        if (mode != OpenMode::CreateExclusive) {
            if (known && !S_ISREG(st.st_mode))
                return not_regular(name);
            // Regular files never block; the flag only kept the open from waiting.
            auto flags = TRY(posix::in_operation(posix::fcntl(fd, F_GETFL), "open", name));
            TRY(posix::in_operation(posix::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK), "open", name));
        }
        return file;
    }

    // One lookup of the name in the directory: the exact name by itself, and
    // only when it is not there one pass over the directory's entries.
    Result<Resolved> resolve(std::string_view name, std::string_view operation)
    {
        // A path (usersbbs gives them) is looked up in its own directory.
        auto slash = name.rfind('/');
        auto in = name.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
        auto file = name.substr(in.size());
        DirectoryOfPath directory(in);
        auto found = TRY(posix::in_operation(find_dos_name(directory, file, m_stop), operation, name));
        switch (found.kind) {
        case DosName::Kind::Exact:
            return looked_at(std::string(name), directory.exact_status, operation);
        // Anything but a missing name is for the operation itself to report.
        case DosName::Kind::Unknown:
            return Resolved { Resolved::Kind::Found, std::string(name) };
        case DosName::Kind::Missing:
            return Resolved { Resolved::Kind::Missing, std::string(in) + m_new_files.name_for(file) };
        case DosName::Kind::Unusable:
            return Resolved { Resolved::Kind::Unusable, {} };
        case DosName::Kind::OtherCase:
            break;
        }
        auto on_disk = std::string(in) + found.on_disk;
        auto st = posix::lstat(on_disk.c_str());
        if (!st.failed())
            return looked_at(std::move(on_disk), st.value(), operation);
        return Resolved { Resolved::Kind::Found, std::move(on_disk) };
    }

    // A file found; a symbolic link is followed only when every link of its
    // chain may be.
    Result<Resolved> looked_at(std::string path, struct stat const& st, std::string_view operation)
    {
        Resolved resolved { Resolved::Kind::Found, std::move(path) };
        if (!S_ISLNK(st.st_mode))
            return resolved;
        // A chain that cannot be walked (an unreadable directory on the way,
        // a loop) is for the open to report; only a link that is never
        // followed makes the name unusable for every operation.
        auto end = follow_links(resolved.path, resolved.path, operation);
        if (!end.failed() && end.value().foreign)
            resolved.kind = Resolved::Kind::ForeignLink;
        else
            resolved.follow = true;
        return resolved;
    }

    // The chain of links that starts at `path`, walked by walk_links(), the
    // directory owner being the owner of the directory `path` is in (a run
    // as root works as that owner first, where it can). That directory (the
    // current one, or the one before its last slash) is taken as it stands,
    // links and all: it is the operator's choice, not a name in it.
    Result<LinkEnd> follow_links(std::string const& path, std::string_view name, std::string_view operation)
    {
        auto slash = path.rfind('/');
        std::string start = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        auto start_directory = posix::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        Descriptor directory(TRY(posix::in_operation(std::move(start_directory), operation, name)));
        auto st = TRY(posix::in_operation(posix::fstat(directory.get()), operation, name));
        std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
        return posix::walk_links(std::move(directory), rest, { ::geteuid(), st.st_uid }, operation, name);
    }

    // The name on disk of a file that must exist. A file made here is that
    // file while it is still the one made, found without a second read of
    // the directory: the run's own temporaries, which it removes even after
    // a stop, in a board whose names are all in lower case.
    Result<std::string> existing(std::string_view name, std::string_view operation)
    {
        for (auto const& made : m_made) {
            if (made.name != name)
                continue;
            auto st = posix::lstat(made.path.c_str());
            if (!st.failed() && st.value().st_dev == made.device && st.value().st_ino == made.inode)
                return made.path;
        }
        auto resolved = TRY(resolve(name, operation));
        if (resolved.kind == Resolved::Kind::Unusable)
            return unusable(operation, name);
        if (resolved.kind == Resolved::Kind::Missing)
            return failure_from_errno(ENOENT, operation, name);
        if (resolved.kind == Resolved::Kind::ForeignLink)
            return foreign_link(operation, name);
        return resolved.path;
    }

    void forget_made(std::string_view name)
    {
        std::erase_if(m_made, [&](Made const& made) { return made.name == name; });
    }

    // A file created exclusively: the name it was asked for, its name on disk.
    struct Made {
        std::string name;
        std::string path;
        dev_t device;
        ino_t inode;
    };

    NewFileCase m_new_files;
    const Interrupts* m_stop = nullptr;
    std::vector<Made> m_made;
};

}

std::unique_ptr<Files> make_files()
{
#ifdef __GLIBC__
    // The passes' large buffers come and go one after another. Kept on the
    // heap, and the heap never given back before the run ends, each new one
    // takes the memory the last one left, already mapped, instead of the
    // system mapping, zeroing and unmapping a megabyte or two each time:
    // at a board's size that is a tenth of an update's time.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    return std::make_unique<PosixFiles>();
}

}

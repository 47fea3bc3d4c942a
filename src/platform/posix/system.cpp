/*
 * Makes the system's file calls and returns their outcome as a Result, so that a caller gets a
 * Failure instead of reading errno. A wrapper typically hands its call as a lambda to made(),
 * which asks the test hook, makes the call and repeats it after EINTR. The wrapper, or done()
 * where only success matters, then turns a negative return into a Failure that carries the call's
 * name. errno holds the reason between these steps, so nothing that could change it may run in
 * between. close() handles interruption in its own way.
 */
#include "platform/posix/system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace platform::posix {
namespace {

// Null means that no faults are injected. It is a plain pointer without a lock, so set it while no
// other thread makes these calls.
FaultHook fault_hook = nullptr;

// Makes `call` (a lambda giving the system's return value, -1 or another
// negative value with errno set on failure) until no signal interrupts it;
// a fault the test hook names stands for the call's own failure.
template<typename Call>
auto made(std::string_view name, Call call) -> decltype(call())
{
    while (true) {
        if (fault_hook) {
            if (int injected = fault_hook(name)) {
                // An injected EINTR asks the hook again without making the call, so a hook that
                // returns EINTR every time would loop forever.
                if (injected == EINTR)
                    continue;
                errno = injected;
                return -1;
            }
        }
        auto rc = call();
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}

Failure failed(std::string_view name) { return failure_from_errno(errno, name, {}); }

// For calls whose return value says nothing beyond success or failure.
Result<void> done(int rc, std::string_view name)
{
    if (rc < 0)
        return failed(name);
    return {};
}

}

// Gives a low-level failure the operation and file name that the caller knows, keeping its error
// number. An interruption is passed on unchanged.
Failure in_operation(const Failure& failure, std::string_view operation, std::string_view name)
{
    if (failure.is_interruption())
        return failure;
    return failure_from_errno(error_of(failure), operation, name);
}

void set_fault_hook(FaultHook hook) { fault_hook = hook; }

Result<int> open(const char* path, int flags, mode_t mode)
{
    // The leading :: is needed: a plain open here would name this wrapper and call itself.
    int fd = made("open", [&] { return ::open(path, flags, mode); });
    if (fd < 0)
        return failed("open");
    return fd;
}

Result<int> openat(int directory, const char* path, int flags, mode_t mode)
{
    int fd = made("openat", [&] { return ::openat(directory, path, flags, mode); });
    if (fd < 0)
        return failed("openat");
    return fd;
}

// Not made through made(): Linux releases the descriptor even when close reports EINTR, and a
// second close could hit a descriptor that another thread has just been given. EINTR therefore
// counts as success.
Result<void> close(int fd)
{
    int rc;
    // An injected fault still closes the descriptor, so a test does not leak it. errno is set
    // after that close, which may change it.
    if (fault_hook && (rc = fault_hook("close")) != 0) {
        ::close(fd);
        errno = rc;
    } else {
        rc = ::close(fd);
    }
    if (rc != 0 && errno != EINTR)
        return failed("close");
    return {};
}

// May give fewer bytes than the buffer holds; 0 for a non-empty buffer means the end of the file.
Result<std::size_t> read(int fd, std::span<std::uint8_t> buffer)
{
    auto n = made("read", [&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0)
        return failed("read");
    return static_cast<std::size_t>(n);
}

// A short write is a success with a smaller count, so the caller has to write the rest itself.
Result<std::size_t> write(int fd, std::span<const std::uint8_t> bytes)
{
    auto n = made("write", [&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0)
        return failed("write");
    return static_cast<std::size_t>(n);
}

Result<std::size_t> pread(int fd, std::span<std::uint8_t> buffer, off_t offset)
{
    auto n = made("pread", [&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
    if (n < 0)
        return failed("pread");
    return static_cast<std::size_t>(n);
}

Result<std::size_t> pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset)
{
    auto n = made("pwrite", [&] { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
    if (n < 0)
        return failed("pwrite");
    return static_cast<std::size_t>(n);
}

Result<void> fsync(int fd)
{
    return done(made("fsync", [&] { return ::fsync(fd); }), "fsync");
}

Result<struct stat> fstat(int fd)
{
    struct stat st {};
    if (made("fstat", [&] { return ::fstat(fd, &st); }) != 0)
        return failed("fstat");
    return st;
}

Result<struct stat> lstat(const char* path)
{
    struct stat st {};
    if (made("lstat", [&] { return ::lstat(path, &st); }) != 0)
        return failed("lstat");
    return st;
}

Result<struct stat> stat(const char* path)
{
    struct stat st {};
    if (made("stat", [&] { return ::stat(path, &st); }) != 0)
        return failed("stat");
    return st;
}

Result<struct stat> fstatat(int directory, const char* path, int flags)
{
    struct stat st {};
    if (made("fstatat", [&] { return ::fstatat(directory, path, &st, flags); }) != 0)
        return failed("fstatat");
    return st;
}

Result<struct statvfs> fstatvfs(int fd)
{
    struct statvfs volume {};
    if (made("fstatvfs", [&] { return ::fstatvfs(fd, &volume); }) != 0)
        return failed("fstatvfs");
    return volume;
}

// Refused access arrives as a failure, not as a false value.
Result<void> faccessat(int directory, const char* path, int mode, int flags)
{
    return done(made("faccessat", [&] { return ::faccessat(directory, path, mode, flags); }), "faccessat");
}

Result<off_t> lseek(int fd, off_t offset, int whence)
{
    // made() returns the lambda's own type, so a large offset is not narrowed to int.
    auto at = made("lseek", [&] { return ::lseek(fd, offset, whence); });
    if (at < 0)
        return failed("lseek");
    return at;
}

Result<void> ftruncate(int fd, off_t length)
{
    return done(made("ftruncate", [&] { return ::ftruncate(fd, length); }), "ftruncate");
}

Result<int> fcntl(int fd, int command, int argument)
{
    int rc = made("fcntl", [&] { return ::fcntl(fd, command, argument); });
    if (rc < 0)
        return failed("fcntl");
    return rc;
}

// A signal does not end a blocking wait for the lock, since made() starts it again. With LOCK_NB,
// a lock held elsewhere comes back as a failure.
Result<void> flock(int fd, int operation)
{
    return done(made("flock", [&] { return ::flock(fd, operation); }), "flock");
}

Result<void> fchown(int fd, uid_t owner, gid_t group)
{
    return done(made("fchown", [&] { return ::fchown(fd, owner, group); }), "fchown");
}

Result<void> fchmod(int fd, mode_t mode)
{
    return done(made("fchmod", [&] { return ::fchmod(fd, mode); }), "fchmod");
}

Result<void> unlink(const char* path)
{
    return done(made("unlink", [&] { return ::unlink(path); }), "unlink");
}

Result<void> rename(const char* from, const char* to)
{
    return done(made("rename", [&] { return ::rename(from, to); }), "rename");
}

#ifdef RENAME_EXCHANGE
Result<void> renameat2(const char* from, const char* to, unsigned flags)
{
    return done(made("renameat2", [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); }), "renameat2");
}
#endif

Result<std::size_t> readlinkat(int directory, const char* path, std::span<char> buffer)
{
    auto size = made("readlinkat", [&] { return ::readlinkat(directory, path, buffer.data(), buffer.size()); });
    if (size < 0)
        return failed("readlinkat");
    // The system cuts a long target without an error and adds no null, so a full buffer may hold
    // only part of it. With 8 bytes, a target of 7 passes and one of 8 is refused; the buffer must
    // be at least one byte larger than the target.
    if (static_cast<std::size_t>(size) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return failed("readlinkat");
    }
    return static_cast<std::size_t>(size);
}

// An empty buffer asks only for the value's size; a non-empty one that is too small fails with
// ERANGE.
Result<std::size_t> fgetxattr(int fd, const char* name, std::span<std::uint8_t> buffer)
{
    auto size = made("fgetxattr", [&] { return ::fgetxattr(fd, name, buffer.data(), buffer.size()); });
    if (size < 0)
        return failed("fgetxattr");
    return static_cast<std::size_t>(size);
}

Result<void> fsetxattr(int fd, const char* name, std::span<const std::uint8_t> value)
{
    // The flags of 0 create the attribute or replace an existing one.
    return done(made("fsetxattr", [&] { return ::fsetxattr(fd, name, value.data(), value.size(), 0); }), "fsetxattr");
}

Result<void> fremovexattr(int fd, const char* name)
{
    return done(made("fremovexattr", [&] { return ::fremovexattr(fd, name); }), "fremovexattr");
}

Result<void> ioctl(int fd, unsigned long request, void* argument)
{
    return done(made("ioctl", [&] { return ::ioctl(fd, request, argument); }), "ioctl");
}

// For requests that take the number itself instead of a pointer to it. A literal 0 selects this
// overload.
Result<void> ioctl(int fd, unsigned long request, int argument)
{
    return done(made("ioctl", [&] { return ::ioctl(fd, request, argument); }), "ioctl");
}

#ifdef SYNC_FILE_RANGE_WRITE
Result<void> sync_file_range(int fd, off_t offset, off_t length, unsigned flags)
{
    return done(made("sync_file_range", [&] { return ::sync_file_range(fd, offset, length, flags); }),
        "sync_file_range");
}
#endif

Result<void> getcwd(std::span<char> buffer)
{
    // getcwd returns a pointer, so the lambda maps it to the 0 or -1 that made() expects. A buffer
    // too small for the path and its null is a failure.
    return done(made("getcwd", [&] { return ::getcwd(buffer.data(), buffer.size()) ? 0 : -1; }), "getcwd");
}

// An injected fault leaves the pointer null with nothing to close; on success the returned stream
// owns it.
Result<DirectoryStream> DirectoryStream::open(const char* path)
{
    DIR* directory = nullptr;
    int rc = made("opendir", [&] {
        directory = ::opendir(path);
        return directory ? 0 : -1;
    });
    if (rc != 0)
        return failed("opendir");
    return DirectoryStream(directory);
}

// The source is left null, so only one of the two closes the directory; next() must not be called
// on the source afterwards.
DirectoryStream::DirectoryStream(DirectoryStream&& other) noexcept
    : m_directory(std::exchange(other.m_directory, nullptr))
{
}

DirectoryStream::~DirectoryStream()
{
    if (m_directory)
        ::closedir(m_directory);
}

// The view points into the stream's own entry, so copy the name before calling next() again or
// destroying the stream. An empty view marks the end; "." and ".." are not filtered out.
Result<std::string_view> DirectoryStream::next()
{
    struct dirent* entry = nullptr;
    int rc = made("readdir", [&] {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset, an old errno would make the end look like a failure.
        errno = 0;
        entry = ::readdir(m_directory);
        return entry || errno == 0 ? 0 : -1;
    });
    if (rc != 0)
        return failed("readdir");
    return entry ? std::string_view(entry->d_name) : std::string_view();
}

}

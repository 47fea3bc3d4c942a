#pragma once

// Each system call the POSIX file layer makes, wrapped once. A call that
// fails returns a Failure with errno as its code and the call's name as its
// operation, and no subject: the layer above says what it was doing, to
// which file, with in_operation(). A call that a signal interrupted is made
// again here; only a wait that must look for a stop request between
// interruptions (the terminal's and the keyboard's polls) keeps its own loop.

#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace platform::posix {

// The errno a call failed with.
inline int error_of(const Failure& failure) { return static_cast<int>(failure.code()); }

// The failure of a call as the operator reads it: the operation the run was
// doing and the file it was doing it to, with the call's errno. A request
// to stop passes as it is.
Failure in_operation(const Failure& failure, std::string_view operation, std::string_view name);

template<typename T>
Result<T> in_operation(Result<T>&& result, std::string_view operation, std::string_view name)
{
    if (result.failed())
        return in_operation(result.failure(), operation, name);
    return std::move(result);
}

// For tests: every call below asks `hook` first, with its own name; a
// non-zero errno it returns fails the call with that errno without making
// it (EINTR is then retried like a real one). nullptr, the start, makes
// every call.
using FaultHook = int (*)(std::string_view call);
void set_fault_hook(FaultHook hook);

Result<int> open(const char* path, int flags, mode_t mode = 0);
Result<int> openat(int directory, const char* path, int flags, mode_t mode = 0);
// The descriptor is released whatever close reports (Linux), so it is never
// made again: an interrupted close counts as done.
Result<void> close(int fd);
// One transfer, which may be short.
Result<std::size_t> read(int fd, std::span<std::uint8_t> buffer);
Result<std::size_t> write(int fd, std::span<const std::uint8_t> bytes);
Result<std::size_t> pread(int fd, std::span<std::uint8_t> buffer, off_t offset);
Result<std::size_t> pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset);
Result<void> fsync(int fd);
Result<struct stat> fstat(int fd);
Result<struct stat> lstat(const char* path);
Result<struct stat> stat(const char* path);
Result<struct stat> fstatat(int directory, const char* path, int flags);
Result<struct statvfs> fstatvfs(int fd);
Result<void> faccessat(int directory, const char* path, int mode, int flags);
Result<off_t> lseek(int fd, off_t offset, int whence);
Result<void> ftruncate(int fd, off_t length);
Result<int> fcntl(int fd, int command, int argument = 0);
Result<void> flock(int fd, int operation);
Result<void> fchown(int fd, uid_t owner, gid_t group);
Result<void> fchmod(int fd, mode_t mode);
Result<void> unlink(const char* path);
Result<void> rename(const char* from, const char* to);
#ifdef RENAME_EXCHANGE
// Both names in the current directory.
Result<void> renameat2(const char* from, const char* to, unsigned flags);
#endif
// The link's target, not terminated; ENAMETOOLONG when it fills `buffer`.
Result<std::size_t> readlinkat(int directory, const char* path, std::span<char> buffer);
// The attribute's size when `buffer` is empty.
Result<std::size_t> fgetxattr(int fd, const char* name, std::span<std::uint8_t> buffer);
Result<void> fsetxattr(int fd, const char* name, std::span<const std::uint8_t> value);
Result<void> fremovexattr(int fd, const char* name);
Result<void> ioctl(int fd, unsigned long request, void* argument);
Result<void> ioctl(int fd, unsigned long request, int argument);
#ifdef SYNC_FILE_RANGE_WRITE
Result<void> sync_file_range(int fd, off_t offset, off_t length, unsigned flags);
#endif
// The current directory's name in `buffer`.
Result<void> getcwd(std::span<char> buffer);

// A directory's entries, read one at a time; closed with the object.
class DirectoryStream {
public:
    static Result<DirectoryStream> open(const char* path);
    DirectoryStream(DirectoryStream&& other) noexcept;
    DirectoryStream& operator=(DirectoryStream&&) = delete;
    ~DirectoryStream();
    // The next entry's name, valid until the next call; empty at the end.
    Result<std::string_view> next();

private:
    explicit DirectoryStream(DIR* directory)
        : m_directory(directory)
    {
    }
    DIR* m_directory;
};

}

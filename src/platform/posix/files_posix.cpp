#include "platform/failure.hpp"
#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool writing_refused(int err)
{
    return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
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
            ::close(m_fd);
    }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto n = ::pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw_errno(errno, "read", m_name);
            }
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        if (!m_writable)
            throw_errno(EACCES, "write", m_name);
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw_errno(errno, "write", m_name);
            }
            // A write that stores nothing without an error is a full device.
            if (n == 0)
                throw_errno(ENOSPC, "write", m_name);
            done += static_cast<std::size_t>(n);
        }
    }

    void sync() override
    {
        if (::fsync(m_fd) != 0)
            throw_errno(errno, "flush", m_name);
    }

    void close() override
    {
        if (m_fd < 0)
            return;
        int fd = m_fd;
        m_fd = -1;
        // Linux releases the descriptor even when close reports an error, so
        // it must not be retried.
        if (::close(fd) != 0 && errno != EINTR)
            throw_errno(errno, "close", m_name);
    }

    bool writable() const override { return m_writable; }
    const std::string& name() const override { return m_name; }

    void set_owner(std::uint32_t owner_id, std::uint32_t group_id) override
    {
        if (::fchown(m_fd, owner_id, group_id) != 0 && errno != EPERM)
            throw_errno(errno, "set owner", m_name);
    }

private:
    int m_fd;
    std::string m_name;
    bool m_writable;
};

class PosixFiles final : public Files {
public:
    std::unique_ptr<File> open(std::string_view name, OpenMode mode, std::uint32_t permission_bits) override
    {
        std::string path(name);
        int fd = -1;
        bool writable = true;
        switch (mode) {
        case OpenMode::ReadOnly:
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            writable = false;
            break;
        case OpenMode::ReadWriteOrRead:
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && writing_refused(errno)) {
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                writable = false;
            }
            break;
        case OpenMode::CreateOrTruncate:
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permission_bits);
            break;
        case OpenMode::CreateExclusive:
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permission_bits);
            // The umask may have taken bits away; the caller asked for these.
            if (fd >= 0 && ::fchmod(fd, permission_bits) != 0) {
                int err = errno;
                ::close(fd);
                ::unlink(path.c_str());
                throw_errno(err, "open", name);
            }
            break;
        }
        if (fd < 0)
            throw_errno(errno, "open", name);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw_errno(EISDIR, "open", name);
        }
        return std::make_unique<PosixFile>(fd, std::move(path), writable);
    }

    void remove(std::string_view name) override
    {
        std::string path(name);
        if (::unlink(path.c_str()) != 0)
            throw_errno(errno, "delete", name);
    }

    void rename(std::string_view from, std::string_view to) override
    {
        std::string a(from), b(to);
        if (::rename(a.c_str(), b.c_str()) != 0)
            throw_errno(errno, "rename", from);
    }

    void sync_directory() override
    {
        int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw_errno(errno, "open", ".");
        int rc = ::fsync(fd);
        int err = errno;
        ::close(fd);
        if (rc != 0)
            throw_errno(err, "flush", ".");
    }

    FileStatus status(std::string_view name) override
    {
        std::string path(name);
        struct stat st {};
        FileStatus result;
        if (::lstat(path.c_str(), &st) != 0)
            return result;
        result.exists = true;
        result.is_regular = S_ISREG(st.st_mode);
        result.is_symlink = S_ISLNK(st.st_mode);
        result.permission_bits = st.st_mode & 07777;
        result.owner_id = st.st_uid;
        result.group_id = st.st_gid;
        return result;
    }
};

}

std::unique_ptr<Files> make_files()
{
    return std::make_unique<PosixFiles>();
}

}

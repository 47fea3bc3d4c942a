#include "platform/files.hpp"
#include "platform/win32/win32.hpp"

#include <algorithm>
#include <limits>

namespace platform {
namespace {

// Others may read, write, rename and delete while a file is open, as on
// Linux: the BBS may hold its user file open, and the program's own rename
// happens with its files closed.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One ReadFile or WriteFile moves at most this many bytes.
constexpr std::size_t largest_transfer = 1u << 30;

OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED place {};
    place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return place;
}

// The read-only attribute is what Windows has for a file that may only be
// read. Windows itself refuses to open such a file for writing; a check of
// our own makes that hold wherever the attribute is only advisory too.
bool read_only_attribute(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool is_directory(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class WindowsFile final : public File {
public:
    WindowsFile(HANDLE handle, std::string name, bool writable)
        : m_handle(handle)
        , m_name(std::move(name))
        , m_writable(writable)
    {
    }

    ~WindowsFile() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto place = at_offset(offset + done);
            DWORD got = 0;
            auto wanted = static_cast<DWORD>(std::min(buffer.size() - done, largest_transfer));
            if (!::ReadFile(m_handle, buffer.data() + done, wanted, &got, &place)) {
                auto code = ::GetLastError();
                // A read at or past the end is the end, not a failure.
                if (code == ERROR_HANDLE_EOF)
                    break;
                throw_windows_error(code, "read", m_name);
            }
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        if (!m_writable)
            throw_windows_error(ERROR_ACCESS_DENIED, "write", m_name);
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto place = at_offset(offset + done);
            DWORD put = 0;
            auto wanted = static_cast<DWORD>(std::min(bytes.size() - done, largest_transfer));
            if (!::WriteFile(m_handle, bytes.data() + done, wanted, &put, &place))
                throw_windows_error(::GetLastError(), "write", m_name);
            // A write that stores nothing without an error is a full device.
            if (put == 0)
                throw_windows_error(ERROR_DISK_FULL, "write", m_name);
            done += put;
        }
    }

    void sync() override
    {
        if (!::FlushFileBuffers(m_handle))
            throw_windows_error(::GetLastError(), "flush", m_name);
    }

    void close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle))
            throw_windows_error(::GetLastError(), "close", m_name);
    }

    bool writable() const override { return m_writable; }
    const std::string& name() const override { return m_name; }

    // Files belong to accounts through their security descriptors, which a
    // new file inherits from its folder: there is nothing to hand on.
    void set_owner(std::uint32_t, std::uint32_t) override { }

private:
    HANDLE m_handle;
    std::string m_name;
    bool m_writable;
};

class WindowsFiles final : public Files {
public:
    // Permission bits have no counterpart here: a new file gets its folder's
    // access rules, and is never made read-only (the program must be able to
    // replace and delete what it made).
    std::unique_ptr<File> open(std::string_view name, OpenMode mode, std::uint32_t) override
    {
        auto path = wide_from_utf8(name);
        auto attributes = ::GetFileAttributesW(path.c_str());
        // Opening a folder fails with "access denied"; say what it is.
        if (is_directory(attributes) && mode != OpenMode::CreateExclusive)
            throw_failure(ErrorNumber::PathAccess, "open", name);

        DWORD access = GENERIC_READ | GENERIC_WRITE;
        DWORD disposition = OPEN_EXISTING;
        bool writable = true;
        switch (mode) {
        case OpenMode::ReadOnly:
            access = GENERIC_READ;
            writable = false;
            break;
        case OpenMode::ReadWriteOrRead:
            if (read_only_attribute(attributes)) {
                access = GENERIC_READ;
                writable = false;
            }
            break;
        case OpenMode::CreateOrTruncate:
            if (read_only_attribute(attributes))
                throw_windows_error(ERROR_ACCESS_DENIED, "open", name);
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case OpenMode::CreateExclusive:
            disposition = CREATE_NEW;
            break;
        }
        // Links are not followed for a new file: CREATE_NEW fails on any
        // existing name, a link included.
        DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode == OpenMode::CreateExclusive ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        HANDLE handle = ::CreateFileW(path.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE && mode == OpenMode::ReadWriteOrRead) {
            // Writing refused, or another program holds the file open for
            // reading only (a BBS may): it can still be read.
            auto code = ::GetLastError();
            if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_SHARING_VIOLATION) {
                handle = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
                writable = false;
            } else {
                ::SetLastError(code);
            }
        }
        if (handle == INVALID_HANDLE_VALUE)
            throw_windows_error(::GetLastError(), "open", name);
        return std::make_unique<WindowsFile>(handle, std::string(name), writable);
    }

    void remove(std::string_view name) override
    {
        if (!::DeleteFileW(wide_from_utf8(name).c_str()))
            throw_windows_error(::GetLastError(), "delete", name);
    }

    // The new name takes the old one's place in one step, and the move is on
    // the disk when the call returns (the directory flush of Linux).
    void rename(std::string_view from, std::string_view to) override
    {
        if (!::MoveFileExW(wide_from_utf8(from).c_str(), wide_from_utf8(to).c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw_windows_error(::GetLastError(), "rename", from);
    }

    // Every change of the directory that must last is a rename, written
    // through by rename() itself.
    void sync_directory() override { }

    FileStatus status(std::string_view name) override
    {
        FileStatus result;
        WIN32_FILE_ATTRIBUTE_DATA data {};
        if (!::GetFileAttributesExW(wide_from_utf8(name).c_str(), GetFileExInfoStandard, &data))
            return result;
        auto attributes = data.dwFileAttributes;
        result.exists = true;
        result.is_symlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        result.is_regular = !result.is_symlink && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
        result.permission_bits = read_only_attribute(attributes) ? 0444 : 0666;
        return result;
    }
};

}

std::unique_ptr<Files> make_files()
{
    return std::make_unique<WindowsFiles>();
}

}

#include "platform/file_names.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"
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

// What the attributes say; may_write is for the caller to find out.
FileStatus status_of(DWORD attributes, DWORD size_high, DWORD size_low)
{
    FileStatus result;
    result.exists = true;
    result.is_symlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    result.is_regular = !result.is_symlink && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    result.permission_bits = read_only_attribute(attributes) ? 0444 : 0666;
    result.size_bytes = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
    return result;
}

std::int64_t ticks_of(FILETIME time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// What a handle tells of the file, which file it is included: the volume,
// the file's number on it and its last write. A name is looked at through a
// handle too, so that both give the same.
FileStatus status_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    auto result = status_of(information.dwFileAttributes, information.nFileSizeHigh, information.nFileSizeLow);
    result.stamp.device = information.dwVolumeSerialNumber;
    result.stamp.file_number
        = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    // 100-nanosecond ticks: only ever compared.
    result.stamp.modified_ns = ticks_of(information.ftLastWriteTime);
    return result;
}

class WindowsFile final : public File {
public:
    WindowsFile(HANDLE handle, std::string name, bool writable, OthersOpen writers = OthersOpen::Unknown)
        : m_handle(handle)
        , m_name(std::move(name))
        , m_writable(writable)
        , m_writers(writers)
    {
    }

    ~WindowsFile() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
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
                return windows_failure(code, "read", m_name);
            }
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        if (!m_writable)
            return windows_failure(ERROR_ACCESS_DENIED, "write", m_name);
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto place = at_offset(offset + done);
            DWORD put = 0;
            auto wanted = static_cast<DWORD>(std::min(bytes.size() - done, largest_transfer));
            if (!::WriteFile(m_handle, bytes.data() + done, wanted, &put, &place))
                return windows_failure(::GetLastError(), "write", m_name);
            // A write that stores nothing without an error is a full device.
            if (put == 0)
                return windows_failure(ERROR_DISK_FULL, "write", m_name);
            done += put;
        }
        return {};
    }

    Result<void> sync() override
    {
        if (!::FlushFileBuffers(m_handle))
            return windows_failure(::GetLastError(), "flush", m_name);
        return {};
    }

    Result<void> close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return {};
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle))
            return windows_failure(::GetLastError(), "close", m_name);
        return {};
    }

    bool writable() const override { return m_writable; }
    std::string_view name() const override { return m_name; }
    HANDLE handle() const { return m_handle; }

    // Files belong to accounts through their security descriptors, and
    // who may read a file is its folder's rules, which a new file inherits
    // from there: there is nothing to hand on.
    Result<std::string> take_access(const FileAccess&, std::uint32_t) override { return std::string(); }

    Result<FileStatus> status() override
    {
        BY_HANDLE_FILE_INFORMATION information {};
        if (!::GetFileInformationByHandle(m_handle, &information))
            return windows_failure(::GetLastError(), "status", m_name);
        auto result = status_of(information);
        result.may_write = result.is_regular && !read_only_attribute(information.dwFileAttributes);
        return result;
    }

    // Only what the share mode of the open told: whether another program
    // held the file open for writing then.
    OthersOpen others_hold_open() override { return m_writers; }

private:
    HANDLE m_handle;
    std::string m_name;
    bool m_writable;
    OthersOpen m_writers;
};

// Windows names are already blind to case: a name finds its file whatever the
// case of either. What remains is the name as it stands on the disk, which a
// rename over the file keeps, and the case of new files.
class WindowsFiles final : public Files {
public:
    // Permission bits have no counterpart here: a new file gets its folder's
    // access rules, and is never made read-only (the program must be able to
    // replace and delete what it made).
    Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode, std::uint32_t) override
    {
        return std::unique_ptr<File>(TRY(open_file(name, mode)));
    }

    Result<void> remove(std::string_view name) override
    {
        if (!::DeleteFileW(wide_from_utf8(name).c_str()))
            return windows_failure(::GetLastError(), "delete", name);
        return {};
    }

    // The new name takes the old one's place in one step, and the move is on
    // the disk when the call returns (the directory flush of Linux).
    Result<void> rename(std::string_view from, std::string_view to) override
    {
        auto target = disk_name(to);
        if (!::MoveFileExW(wide_from_utf8(from).c_str(), target.c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            auto error = ::GetLastError();
            // A folder in the target's place is what the operator must see to.
            auto attributes = ::GetFileAttributesW(target.c_str());
            bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            return windows_failure(error, "rename", folder ? to : from);
        }
        return {};
    }

    // Windows cannot swap two names in one step.
    Result<Replaced> replace(
        std::string_view from, const FileStatus& made, std::string_view to, const FileStatus& expected) override
    {
        return replace_after_look(*this, from, made, to, expected);
    }

    // Every change of the directory that must last is a rename, written
    // through by rename() itself.
    Result<void> sync_directory() override { return {}; }

    Result<FileStatus> status(std::string_view name) override
    {
        auto path = wide_from_utf8(name);
        WIN32_FILE_ATTRIBUTE_DATA data {};
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            return FileStatus {};
        auto attributes = data.dwFileAttributes;
        auto result = status_of(attributes, data.nFileSizeHigh, data.nFileSizeLow);
        // Which file the name stands for, without following a link.
        HANDLE look = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (look != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION information {};
            if (::GetFileInformationByHandle(look, &information))
                result = status_of(information);
            ::CloseHandle(look);
        }
        // The attribute says "leave this file alone"; an open for writing that
        // Windows refuses (the file's access rules, a write-protected disk)
        // says the same. The open changes nothing.
        result.may_write = false;
        if (result.is_regular && !read_only_attribute(attributes)) {
            HANDLE probe = ::CreateFileW(
                path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                result.may_write = true;
                ::CloseHandle(probe);
            }
        }
        return result;
    }

    std::string_view directory_name(std::span<char> into) override
    {
        std::wstring buffer(MAX_PATH, L'\0');
        std::string name;
        for (;;) {
            auto length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
            if (length == 0)
                break;
            if (length < buffer.size()) {
                buffer.resize(length);
                name = utf8_from_wide(buffer);
                break;
            }
            buffer.resize(length);
        }
        return directory_name_in(into, name);
    }

    Result<LockedFile> open_locked(std::string_view name) override
    {
        auto file = TRY(open_file(name, OpenMode::ReadOnly));
        LockedFile locked;
        // The whole file and beyond its end, without waiting; closing the
        // handle releases it.
        OVERLAPPED whole {};
        if (!::LockFileEx(file->handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
            auto code = ::GetLastError();
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
                locked.state = LockState::HeldElsewhere;
            } else {
                // Some network file systems keep no locks.
                locked.state = LockState::Unsupported;
                locked.set_reason(windows_error_text(code));
            }
        }
        locked.file = std::move(file);
        return locked;
    }

    Result<void> name_new_files_like(std::string_view name) override
    {
        auto found = found_name(wide_from_utf8(name));
        if (!found.empty())
            m_new_files.follow(utf8_from_wide(found));
        return {};
    }

private:
    Result<std::unique_ptr<WindowsFile>> open_file(std::string_view name, OpenMode mode)
    {
        auto path = disk_name(name);
        auto attributes = ::GetFileAttributesW(path.c_str());
        // Opening a folder fails with "access denied"; say what it is.
        if (is_directory(attributes) && mode != OpenMode::CreateExclusive)
            return failure_of(ErrorNumber::PathAccess, "open", name, {});

        DWORD access = GENERIC_READ;
        DWORD disposition = OPEN_EXISTING;
        DWORD flags = FILE_ATTRIBUTE_NORMAL;
        DWORD share = share_all;
        switch (mode) {
        case OpenMode::ReadOnly:
            break;
        case OpenMode::ReadToReplace:
            // No node may open it for writing while the run works from it;
            // deleting stays allowed, for the rename over it. The right to
            // delete it, which that rename needs, is asked for now: a program
            // that holds it open without letting it be deleted (a reader
            // too) would make the rename fail at the end, after the backup
            // was replaced.
            access = GENERIC_READ | DELETE;
            share = FILE_SHARE_READ | FILE_SHARE_DELETE;
            break;
        case OpenMode::CreateOrTruncate:
            if (read_only_attribute(attributes))
                return windows_failure(ERROR_ACCESS_DENIED, "open", name);
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case OpenMode::CreateExclusive:
            // CREATE_NEW fails on any existing name, a link included.
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        }
        HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        auto writers = mode == OpenMode::ReadToReplace ? OthersOpen::No : OthersOpen::Unknown;
        // Refused because another program holds it open for writing, or
        // so that it cannot be deleted: opened as any reader would, for the
        // caller to tell that it is held.
        if (handle == INVALID_HANDLE_VALUE && mode == OpenMode::ReadToReplace
            && ::GetLastError() == ERROR_SHARING_VIOLATION) {
            handle = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, disposition, flags, nullptr);
            writers = OthersOpen::Yes;
        }
        if (handle == INVALID_HANDLE_VALUE)
            return windows_failure(::GetLastError(), "open", name);
        bool writable = mode != OpenMode::ReadOnly && mode != OpenMode::ReadToReplace;
        return std::make_unique<WindowsFile>(handle, utf8_from_wide(path), writable, writers);
    }

    // The name of an existing file as it stands on the disk, its folder as
    // given; empty when there is no such file.
    static std::wstring found_name(const std::wstring& path)
    {
        auto leaf = path.find_last_of(L"\\/:");
        auto folder = leaf == std::wstring::npos ? std::wstring() : path.substr(0, leaf + 1);
        if (path.find_first_of(L"*?", folder.size()) != std::wstring::npos)
            return {};
        WIN32_FIND_DATAW found {};
        HANDLE search = ::FindFirstFileW(path.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return {};
        ::FindClose(search);
        return folder + found.cFileName;
    }

    // What a name stands for: the existing file's own name, else the name in
    // the case that name_new_files_like chose.
    std::wstring disk_name(std::string_view name) const
    {
        auto found = found_name(wide_from_utf8(name));
        if (!found.empty())
            return found;
        return wide_from_utf8(m_new_files.name_for(name));
    }

    NewFileCase m_new_files;
};

}

std::unique_ptr<Files> make_files()
{
    return std::make_unique<WindowsFiles>();
}

}

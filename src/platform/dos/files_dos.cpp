// The program's Files over DOS: each DOS error becomes the Failure of the
// program's table, and a replace is the three steps of dos::replace, with
// the rename a cut left undone finished before a name is touched.
#include "platform/dos/dos_file_calls.hpp"
#include "platform/files.hpp"
#include "platform/temporary_files.hpp"
#include "platform/out_of_line.hpp"

#include <algorithm>

namespace platform {
namespace {

constexpr dos::u8 attribute_volume_label = 0x08;

// Every call answers through these two.
KAVUSERS_OUT_OF_LINE Failure dos_failure(dos::u16 error, std::string_view operation, std::string_view name)
{
    return Failure(dos::error_number(error), FailureSource::Dos, error, operation, name);
}

KAVUSERS_OUT_OF_LINE Result<void> answer(dos::u16 error, std::string_view operation, std::string_view name)
{
    if (error)
        return dos_failure(error, operation, name);
    return {};
}

// DOS tells nothing more of an open file than its size, so an open file is
// described by its name (which nothing else can take from the run on DOS:
// no program runs beside it). Its size is all there is of its identity.
FileStatus status_of(std::string_view name)
{
    FileStatus status;
    dos::u8 attributes = 0;
    if (dos::attributes(name, attributes))
        return status;
    status.exists = true;
    status.is_regular = !(attributes & (dos::attribute_directory | attribute_volume_label));
    bool read_only = attributes & dos::attribute_read_only;
    status.permission_bits = read_only ? 0444 : 0666;
    if (!status.is_regular)
        return status;
    dos::Handle handle;
    // The attribute is not all: an emulator shows a file its host will
    // not let it write without it, and refuses the write.
    bool opened = !read_only && dos::open_file(name, dos::Access::read_write, handle) == dos::ok;
    status.may_write = opened;
    if (opened || dos::open_file(name, dos::Access::read, handle) == dos::ok) {
        std::uint32_t size = 0;
        // The seek fails only on a bad handle, not on one just opened, and
        // the close of a handle that wrote nothing loses nothing.
        (void)dos::file_size(handle, size);
        (void)dos::close(handle);
        status.size_bytes = size;
    }
    return status;
}

class DosFile final : public File {
public:
    // Without a handle: a file another program holds so that it cannot be
    // opened, known by its name only.
    DosFile(std::string_view name, bool writable, dos::Handle handle, bool open)
        : m_handle(handle)
        , m_name_length(static_cast<dos::u8>(std::min(name.size(), sizeof m_name)))
        , m_writable(writable)
        , m_open(open)
    {
        std::copy_n(name.data(), m_name_length, m_name);
    }

    ~DosFile() override
    {
        // Nobody hears a destructor: a caller that must know how the close
        // went calls close(); a file left to this one is given up, mostly on
        // the way out of a failure, the one the operator is to see.
        if (m_open)
            (void)dos::close(m_handle);
    }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::size_t got = 0;
        TRY(answer(dos::read_at(m_handle, offset, buffer, got), "read", name()));
        return got;
    }

    Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return answer(m_writable ? dos::write_at(m_handle, offset, bytes) : u16(dos::access_denied), "write", name());
    }

    Result<void> sync() override { return answer(dos::commit(m_handle), "flush", name()); }

    Result<void> close() override
    {
        if (!m_open)
            return {};
        m_open = false;
        return answer(dos::close(m_handle), "close", name());
    }

    bool writable() const override { return m_writable; }
    std::string_view name() const override { return { m_name, m_name_length }; }

    Result<FileStatus> status() override
    {
        auto status = status_of(m_name);
        std::uint32_t size = 0;
        TRY(answer(dos::file_size(m_handle, size), "status", name()));
        status.exists = true;
        status.is_regular = true;
        status.size_bytes = size;
        return status;
    }

private:
    using u16 = dos::u16;

    dos::Handle m_handle;
    // No name DOS opens is longer: its names fit an ASCIIZ of 80 bytes.
    char m_name[80];
    dos::u8 m_name_length;
    bool m_writable;
    bool m_open;
};

std::unique_ptr<File> file_of(std::string_view name, bool writable, dos::Handle handle, bool open = true)
{
    return std::make_unique<DosFile>(name, writable, handle, open);
}

class DosFiles final : public Files {
public:
    Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode, std::uint32_t) override
    {
        TRY(answer(dos::finish_replace(name), "rename", name));
        dos::Handle handle;
        bool reading = mode == OpenMode::ReadOnly || mode == OpenMode::ReadToReplace;
        dos::u16 e = reading                     ? dos::open_file(name, dos::Access::read, handle)
            : mode == OpenMode::CreateOrTruncate ? dos::create_or_truncate(name, handle)
                                                 : dos::create_new(name, handle);
        TRY(answer(e, "open", name));
        return file_of(name, !reading, handle);
    }

    Result<void> remove(std::string_view name) override
    {
        return answer(dos::remove(name), "delete", name);
    }

    // DOS renames onto no existing name, so this is the replace from delete
    // and rename that a cut at any instant leaves finishable.
    Result<void> rename(std::string_view from, std::string_view to) override
    {
        auto e = dos::replace(from, to);
        // The pending file of an earlier replace is in the way: it is the one
        // the operator has to look at.
        if (e == dos::file_exists)
            return answer(e, "replace", dos::pending_name(to).view());
        return answer(e, "rename", from);
    }

    // No program runs beside the run to change either name: a plain rename.
    Result<Replaced> replace(std::string_view from, const FileStatus&, std::string_view to, const FileStatus&) override
    {
        TRY(rename(from, to));
        return Replaced::Yes;
    }

    // Every step of a replace already wrote DOS's buffers out; this writes
    // whatever else they hold.
    Result<void> sync_directory() override
    {
        dos::flush_buffers();
        return {};
    }

    Result<FileStatus> status(std::string_view name) override
    {
        TRY(answer(dos::finish_replace(name), "rename", name));
        return status_of(name);
    }

    // With SHARE, a file opened with no other open allowed is locked while it
    // stays open; without it DOS keeps no locks at all.
    Result<LockedFile> open_locked(std::string_view name) override
    {
        LockedFile locked;
        dos::Handle handle;
        bool share = dos::share_installed();
        auto e = share ? dos::open_exclusive(name, handle) : dos::open_file(name, dos::Access::read, handle);
        bool held_elsewhere = share && (e == dos::sharing_violation || e == dos::access_denied) && dos::exists(name);
        if (!held_elsewhere)
            TRY(answer(e, "open", name));
        locked.file = file_of(name, false, handle, !held_elsewhere);
        locked.state = held_elsewhere ? LockState::HeldElsewhere : share ? LockState::Held : LockState::Unsupported;
        if (!share)
            locked.set_reason("DOS keeps no file locks without SHARE");
        return locked;
    }

    // DOS names have one case.
    Result<void> name_new_files_like(std::string_view) override { return {}; }

    // The drive and the current directory, "C:\BBS".
    std::string_view directory_name(std::span<char> buffer) override
    {
        char path[3 + 64] = { 0, ':', '\\' };
        path[0] = static_cast<char>('A' + (dos::int21({ .ax = 0x1900 }).ax & 0xFF));
        // 47h: the directory without drive and leading backslash, into DS:SI.
        if (dos::int21({ .ax = 0x4700, .dx = 0, .si = dos::offset_of(path + 3) }).carry)
            return ".";
        std::string_view whole(path);
        auto n = std::min(whole.size(), buffer.size());
        std::copy_n(whole.data(), n, buffer.data());
        return std::string_view(buffer.data(), n);
    }
};

}

std::unique_ptr<Files> make_files() { return std::make_unique<DosFiles>(); }


}

void dos::remove_new_files()
{
    // DOS writes a file's directory entry when it is closed: a file deleted
    // while open could come back. Handles 0 to 4 are the standard ones.
    for (u16 handle = 5; handle < 20; ++handle)
        int21({ .ax = 0x3E00, .bx = handle });
    if (auto* temporaries = platform::TemporaryFiles::current()) {
        // On the way out nothing more can be done for a file that stays.
        for (auto name : temporaries->take())
            (void)remove(name);
    }
}

#include "platform/dos/dos_file_calls.hpp"

#include "platform/out_of_line.hpp"

#include <algorithm>
#include <cstring>

namespace dos {
namespace {

// DOS wants an ASCIIZ name in the data segment. A name that does not fit or
// holds a NUL names no file.
struct Asciiz {
    char text[80] {};
    bool valid = false;

    explicit Asciiz(std::string_view name)
    {
        if (name.empty() || name.size() >= sizeof text || name.find('\0') != std::string_view::npos)
            return;
        std::memcpy(text, name.data(), name.size());
        valid = true;
    }
};

// The most one DOS read or write call moves.
constexpr std::size_t largest_transfer = 0xFE00;

u16 seek(Handle handle, std::uint64_t offset)
{
    if (offset > 0xFFFFFFFFu)
        return file_too_large;
    auto o = static_cast<u32>(offset);
    auto out = int21({ .ax = 0x4200, .bx = handle.number, .cx = static_cast<u16>(o >> 16), .dx = static_cast<u16>(o) });
    return out.carry ? out.ax : u16(ok);
}

// After an error that a critical-error handler failed (83), DOS keeps the
// code of the real one (a write-protected disk, a drive not ready) as its
// extended error; 59h clobbers DS and ES, so they are kept here. Every
// failed call asks.
KAVUSERS_OUT_OF_LINE u16 real_error(u16 error)
{
    if (error != failed_by_critical_error)
        return error;
    u16 ax = 0x5900, bx = 0;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tint $0x21\n\tpopw %%es\n\tpopw %%ds"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "ecx", "edx", "esi", "edi", "memory", "cc");
    return ax == 0 ? error : ax;
}

u16 call(Registers in)
{
    auto out = int21(in);
    return out.carry ? real_error(out.ax) : u16(ok);
}

u16 open_or_create(u16 function, std::string_view name, u16 cx, Handle& handle)
{
    Asciiz path(name);
    if (!path.valid)
        return file_not_found;
    auto out = int21({ .ax = function, .cx = cx, .dx = offset_of(path.text) });
    if (out.carry)
        return real_error(out.ax);
    handle.number = out.ax;
    return ok;
}

}

platform::ErrorNumber error_number(u16 error)
{
    using platform::ErrorNumber;
    switch (error) {
    case file_not_found:
    case path_not_found:
        return ErrorNumber::FileNotFound;
    case too_many_open_files:
        return ErrorNumber::TooManyFiles;
    case access_denied:
    case write_protected:
    case sharing_violation:
    case lock_violation:
        return ErrorNumber::PermissionDenied;
    case invalid_function:
    case invalid_handle:
    case invalid_access:
        return ErrorNumber::BadFileMode;
    case file_exists:
        return ErrorNumber::FileExists;
    case disk_full:
    case file_too_large:
        return ErrorNumber::DiskFull;
    case 15: // invalid drive
    case 16: // the current directory
    case 17: // not the same device
        return ErrorNumber::PathAccess;
    default:
        return ErrorNumber::DeviceIo;
    }
}

std::string_view error_text(u16 error)
{
    switch (error) {
    case invalid_function:
        return "Invalid function";
    case file_not_found:
        return "File not found";
    case path_not_found:
        return "Path not found";
    case too_many_open_files:
        return "Too many open files";
    case access_denied:
        return "Access denied";
    case invalid_handle:
        return "Invalid handle";
    case invalid_access:
        return "Invalid access code";
    case 15:
        return "Invalid drive";
    case 16:
        return "Cannot remove the current directory";
    case 17:
        return "Not the same device";
    case write_protected:
        return "Disk is write-protected";
    case drive_not_ready:
        return "Drive not ready";
    case general_failure:
        return "General failure";
    case sharing_violation:
        return "Sharing violation";
    case lock_violation:
        return "Lock violation";
    case file_exists:
        return "File exists";
    case disk_full:
        return "Disk full";
    case file_too_large:
        return "File too large";
    default:
        return "Disk error";
    }
}

u16 open_file(std::string_view name, Access access, Handle& handle)
{
    return open_or_create(static_cast<u16>(0x3D00 | static_cast<u8>(access)), name, 0, handle);
}

bool share_installed()
{
    u16 ax = 0x1000;
    asm volatile("int $0x2F" : "+a"(ax) : : "ebx", "ecx", "edx", "memory", "cc");
    return (ax & 0xFF) == 0xFF;
}

u16 open_exclusive(std::string_view name, Handle& handle)
{
    return open_or_create(static_cast<u16>(0x3D00 | 0x10 | static_cast<u8>(Access::read)), name, 0, handle);
}

u16 create_new(std::string_view name, Handle& handle) { return open_or_create(0x5B00, name, 0, handle); }

u16 create_or_truncate(std::string_view name, Handle& handle) { return open_or_create(0x3C00, name, 0, handle); }

u16 file_size(Handle handle, std::uint32_t& size)
{
    auto out = int21({ .ax = 0x4202, .bx = handle.number });
    if (out.carry)
        return real_error(out.ax);
    size = static_cast<u32>(out.dx) << 16 | out.ax;
    return ok;
}

u16 read_at(Handle handle, std::uint64_t offset, std::span<std::uint8_t> bytes, std::size_t& got)
{
    got = 0;
    if (bytes.empty())
        return ok;
    if (offset > 0xFFFFFFFFu)
        return ok; // nothing lies there
    if (auto e = seek(handle, offset))
        return e;
    while (got < bytes.size()) {
        auto want = static_cast<u16>(std::min(bytes.size() - got, largest_transfer));
        auto out = int21({ .ax = 0x3F00, .bx = handle.number, .cx = want, .dx = offset_of(bytes.data() + got) });
        if (out.carry)
            return real_error(out.ax);
        got += out.ax;
        if (out.ax < want)
            break;
    }
    return ok;
}

namespace {

u16 write_here(Handle handle, u32 offset, std::span<const std::uint8_t> bytes)
{
    if (auto e = seek(handle, offset))
        return e;
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto want = static_cast<u16>(std::min(bytes.size() - done, largest_transfer));
        auto out = int21({ .ax = 0x4000, .bx = handle.number, .cx = want, .dx = offset_of(bytes.data() + done) });
        if (out.carry)
            return real_error(out.ax);
        if (out.ax < want)
            return disk_full;
        done += out.ax;
    }
    return ok;
}

}

u16 write_at(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return ok; // a write of 0 bytes would cut the file off here
    if (offset + bytes.size() > 0xFFFFFFFFu)
        return file_too_large;
    auto end = static_cast<u32>(offset + bytes.size());
    u32 size = 0;
    if (auto e = file_size(handle, size))
        return e;
    // A gap is filled a block at a time; a small block spares the data segment.
    static constexpr std::uint8_t zeros[64] = {};
    for (u32 at = size; at < offset;) {
        auto n = static_cast<u32>(std::min<std::uint64_t>(sizeof zeros, offset - at));
        if (auto e = write_here(handle, at, std::span(zeros, n)))
            return e;
        at += n;
    }
    if (auto e = write_here(handle, static_cast<u32>(offset), bytes))
        return e;
    // A disk that takes the bytes and keeps them nowhere (an emulator whose
    // host disk is full says all was written) shows in the file's size.
    if (auto e = file_size(handle, size))
        return e;
    return size < end ? u16(disk_full) : u16(ok);
}

u16 commit(Handle handle)
{
    auto out = int21({ .ax = 0x6800, .bx = handle.number });
    if (!out.carry)
        return ok;
    if (out.ax != invalid_function)
        return real_error(out.ax);
    // Before DOS 3.3: closing a duplicate of the handle writes the file out.
    auto dup = int21({ .ax = 0x4500, .bx = handle.number });
    if (dup.carry)
        return real_error(dup.ax);
    return call({ .ax = 0x3E00, .bx = dup.ax });
}

u16 close(Handle handle) { return call({ .ax = 0x3E00, .bx = handle.number }); }

u16 remove(std::string_view name)
{
    Asciiz path(name);
    if (!path.valid)
        return file_not_found;
    return call({ .ax = 0x4100, .dx = offset_of(path.text) });
}

u16 rename(std::string_view from, std::string_view to)
{
    Asciiz a(from), b(to);
    if (!a.valid || !b.valid)
        return file_not_found;
    // DS:DX the old name, ES:DI the new one; ES = DS here.
    return call({ .ax = 0x5600, .dx = offset_of(a.text), .di = offset_of(b.text) });
}

u16 attributes(std::string_view name, u8& attributes)
{
    Asciiz path(name);
    if (!path.valid)
        return file_not_found;
    auto out = int21({ .ax = 0x4300, .dx = offset_of(path.text) });
    if (out.carry)
        return real_error(out.ax);
    attributes = static_cast<u8>(out.cx);
    return ok;
}

bool exists(std::string_view name)
{
    u8 a = 0;
    return attributes(name, a) == ok;
}

// A call sets every register it passes.
KAVUSERS_OUT_OF_LINE void flush_buffers() { int21({ .ax = 0x0D00 }); }

PendingName pending_name(std::string_view name)
{
    PendingName pending;
    auto n = std::min(name.size(), sizeof pending.text - 1);
    std::memcpy(pending.text, name.data(), n);
    if (n > 0)
        pending.text[n - 1] = pending.text[n - 1] == '!' ? '$' : '!';
    return pending;
}

u16 finish_replace(std::string_view name)
{
    auto pending = pending_name(name);
    if (exists(name) || !exists(pending.view()))
        return ok;
    auto e = rename(pending.view(), name);
    flush_buffers();
    return e;
}

u16 replace(std::string_view from, std::string_view to, void (*before_step)(int step))
{
    auto step = [&](int n) {
        if (before_step)
            before_step(n);
    };
    if (auto e = finish_replace(to))
        return e;
    u8 to_attributes = 0;
    auto e = attributes(to, to_attributes);
    if (e == file_not_found) {
        flush_buffers();
        e = rename(from, to);
        flush_buffers();
        return e;
    }
    if (e)
        return e;
    // A file that may only be read is not replaced, and a directory never.
    // The attribute is not enough: a file that DOS may not write for other
    // reasons (a network drive, a host's permissions under an emulator)
    // shows none, so the file must also open for writing.
    if (to_attributes & (attribute_read_only | attribute_directory))
        return access_denied;
    Handle probe;
    if (auto e0 = open_file(to, Access::read_write, probe))
        return e0;
    if (auto e0 = close(probe))
        return e0;
    auto pending = pending_name(to);
    if (exists(pending.view()))
        return file_exists;
    // `from` was closed, so DOS wrote it out; its directory entry must reach
    // the disk before the steps that depend on it.
    flush_buffers();
    step(1);
    if (auto e1 = rename(from, pending.view()))
        return e1;
    flush_buffers();
    step(2);
    if (auto e2 = remove(to)) {
        // Nothing lost: `to` stands, and the new file goes back to its name.
        // Should that fail too, the pending file stays beside `to`: the
        // second state above, which the operator settles.
        (void)rename(pending.view(), from);
        flush_buffers();
        return e2;
    }
    flush_buffers();
    step(3);
    auto e3 = rename(pending.view(), to);
    flush_buffers();
    return e3;
}

}

/*
 * Asks DOS about the session through interrupt 21h and far reads, and defines the variables shared
 * with the start-up code. A fault, stack overflow included, passes through fatal, which cleans up
 * and reports before exit_program ends the run. guard_standard_handles has to run before other
 * files are opened.
 */
#include "platform/dos/dos.hpp"

#include "platform/dos/screen_dos.hpp"

#include <cstring>

extern "C" {
dos::u16 dos_psp_segment;
dos::u8 dos_command_tail[128];
volatile dos::u8 dos_break_count;
volatile dos::u8 dos_break_first;
volatile dos::u8 dos_tone_sounding;
volatile dos::u32 dos_tone_start;
volatile dos::u32 dos_tone_length;
}

namespace dos {

// The link counts the stack into the data segment and reads its size from
// this absolute symbol, so that the size is written down here only. The
// function is kept for its directive alone; no code calls it.
[[gnu::used]] static void define_stack_bytes()
{
    // %c0 prints the bare number, without the $ of an immediate operand, as .set needs.
    asm(".globl __stack_bytes\n\t.set __stack_bytes, %c0" : : "i"(stack_bytes));
}

u16 version()
{
    auto out = int21({ .ax = 0x3000 });
    // DOS returns the major number in AL and the minor in AH, so the halves are swapped: 3.30
    // arrives as 1E03h and becomes 031Eh.
    return static_cast<u16>((out.ax & 0xFF) << 8 | out.ax >> 8);
}

extern "C" char __bss_end[];

u32 stack_used()
{
    auto* p = reinterpret_cast<volatile u8*>(__bss_end);
    auto* top = reinterpret_cast<volatile u8*>(std::uintptr_t(0xFFFE));
    // The stack grows down, so the first byte from below that is no longer A5h marks its deepest
    // reach: F000h gives FFFEh - F000h = 4094 bytes.
    while (p < top && *p == 0xA5)
        ++p;
    return static_cast<u32>(reinterpret_cast<std::uintptr_t>(top) - reinterpret_cast<std::uintptr_t>(p));
}

HandleKind handle_kind(u16 handle)
{
    auto out = int21({ .ax = 0x4400, .bx = handle });
    // A closed handle gives the same answer as a file: all false.
    if (out.carry || !(out.dx & 0x80))
        return {};
    return { true, (out.dx & 0x01) != 0, (out.dx & 0x02) != 0 };
}

void guard_standard_handles()
{
    static constexpr char nul[] = "NUL";
    for (u16 handle = 0; handle <= 2; ++handle) {
        auto info = int21({ .ax = 0x4400, .bx = handle });
        if (!info.carry)
            continue;
        auto opened = int21({ .ax = 0x3D02, .dx = offset_of(nul) });
        // The open should land on the free handle itself; a duplicate elsewhere is closed.
        if (!opened.carry && opened.ax != handle)
            int21({ .ax = 0x3E00, .bx = opened.ax });
    }
}

void write_handle(u16 handle, const void* bytes, u16 count)
{
    // DOS takes a write of 0 bytes as an order to cut the file off at its position.
    if (count > 0)
        int21({ .ax = 0x4000, .bx = handle, .cx = count, .dx = offset_of(bytes) });
}

bool environment(const char* name, char* value, u16 size)
{
    u16 segment = 0;
    copy_far(dos_psp_segment, 0x2C, &segment, 2);
    if (segment == 0)
        return false;
    auto name_length = static_cast<u16>(std::strlen(name));
    // NAME=VALUE strings one after another, an empty one after the last; a
    // block is at most 32 KiB. The first entry of the name decides.
    for (u16 at = 0; at < 0x8000 && far_byte(segment, at) != 0;) {
        u16 same = 0;
        while (same < name_length && far_byte(segment, static_cast<u16>(at + same)) == name[same])
            ++same;
        // The name holds no 0, so a match cannot run past the entry's end, and the skip below
        // stays within this entry.
        at = static_cast<u16>(at + same);
        if (same == name_length && far_byte(segment, at) == '=') {
            ++at;
            u16 length = 0;
            while (far_byte(segment, static_cast<u16>(at + length)) != 0) {
                // The terminating 0 needs room too: with size 4, "abc" fits and "abcd" fails.
                if (++length >= size)
                    return false;
            }
            copy_far(segment, at, value, static_cast<u16>(length + 1));
            return true;
        }
        while (far_byte(segment, at) != 0)
            ++at;
        ++at;
    }
    return false;
}

void exit_program(u8 code)
{
    dump_screen_if_asked(DumpMoment::Exit);
    report_stack_if_asked();
    dos_give_back_vectors();
    int21({ .ax = static_cast<u16>(0x4C00 | code) });
    __builtin_unreachable();
}

extern "C" [[noreturn]] void dos_stack_overflow() { fatal("Not enough memory for the stack"); }

void fatal(const char* message)
{
    remove_new_files();
    static constexpr char prefix[] = "kavusers: ";
    write_handle(2, prefix, sizeof prefix - 1);
    write_handle(2, message, static_cast<u16>(std::strlen(message)));
    write_handle(2, "\r\n", 2);
    exit_program(2);
}

}

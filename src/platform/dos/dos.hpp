#pragma once

// The machine underneath the DOS build: DOS and BIOS calls, I/O ports and the
// two memory areas outside the program's data segment that it reads or
// writes (the BIOS data area and text video memory). Everything here is
// real-mode 386 code; nothing of it is compiled for any other target.

#include <cstdint>

namespace dos {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// The carry flag is how DOS reports an error; AX then holds its code. What
// DOS gives back in BX is not kept (no call here returns anything there):
// BX brings the carry back, a register the caller can test at once.
struct Registers {
    u16 ax = 0;
    u16 bx = 0;
    u16 cx = 0;
    u16 dx = 0;
    u16 si = 0;
    u16 di = 0;
    bool carry = false;
};

inline Registers int21(Registers in)
{
    Registers out = in;
    asm volatile("int $0x21\n\tsbbw %1, %1"
                 : "+a"(out.ax), "+b"(out.bx), "+c"(out.cx), "+d"(out.dx), "+S"(out.si), "+D"(out.di)
                 :
                 : "memory", "cc");
    out.carry = out.bx != 0;
    out.bx = 0;
    return out;
}

// The data segment is the only one that compiled code addresses, so every
// pointer is an offset in it; that offset is what DOS wants in DX, SI or DI.
inline u16 offset_of(const void* pointer)
{
    return static_cast<u16>(reinterpret_cast<std::uintptr_t>(pointer));
}

inline u8 in_port(u16 port)
{
    u8 value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void out_port(u16 port, u8 value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// The BIOS data area (segment 40h) through GS, which the start-up code loads
// and nothing else changes.
inline volatile u8 __seg_gs* bios_data()
{
    return reinterpret_cast<volatile u8 __seg_gs*>(0);
}

// Clock ticks since midnight, counted by the BIOS 18.2 times a second.
inline u32 bios_ticks()
{
    // The timer interrupt may change the count between two reads of its
    // halves; a read with interrupts off sees one value.
    u32 ticks;
    asm volatile("pushfw\n\tcli\n\tmovl %%gs:0x6C, %0\n\tpopfw" : "=r"(ticks) : : "memory", "cc");
    return ticks;
}

// Copies `count` bytes from segment:offset into the data segment.
inline void copy_far(u16 segment, u16 offset, void* to, u16 count)
{
    u16 si = offset, di = offset_of(to), cx = count;
    asm volatile("pushw %%ds\n\tmovw %3, %%ds\n\tcld\n\trep movsb\n\tpopw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(segment)
                 : "memory");
}

// The byte at segment:offset.
inline u8 far_byte(u16 segment, u16 offset)
{
    u8 value;
    asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tmovb (%%bx), %0\n\tpopw %%ds"
                 : "=q"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

// Set by the start-up code.
extern "C" u16 dos_psp_segment;
// The program segment prefix's bytes 80h to FFh: the command tail's length
// and its text.
extern "C" u8 dos_command_tail[128];

// The stack takes the top of the data segment, above the zeroed data (which
// holds the heap); the build keeps this much room for it. The test build
// reports how deep each run's stack went, and the DOS tests hold the deepest
// of their runs a margin below this (stack_margin), for paths they do not
// take.
// The interrupt handlers of the BIOS and resident programs run on this stack
// too, in the room the start-up code's guard keeps below its end: should the
// stack reach that room all the same, the guard ends the run.
inline constexpr u32 stack_bytes = 13 * 1024;

// The most bytes the stack has held so far; more than stack_bytes means it
// ran into the room below it.
u32 stack_used();

// In a test build, writes "USED RESERVED" (stack_used() and stack_bytes) to
// the file that stack_report_variable names, for the tests to read; the
// shipped program does nothing.
inline constexpr const char* stack_report_variable = "KAVUSERS_STACK_REPORT";
void report_stack_if_asked();

// The DOS version as major * 256 + minor.
u16 version();

// Whether a handle is a character device (the console, NUL, a printer)
// rather than a file, and whether it is the console's input or output.
struct HandleKind {
    bool device = false;
    bool console_input = false;
    bool console_output = false;
};
HandleKind handle_kind(u16 handle);

// Gives each of the standard handles 0, 1 and 2 that the parent left closed
// the NUL device: DOS hands out the lowest free handle, so a file opened
// later would otherwise take its number and receive the screen.
void guard_standard_handles();

// Writes to a handle as DOS does, ignoring errors: for messages.
void write_handle(u16 handle, const void* bytes, u16 count);

// The value of an environment variable, copied with a terminating 0 into
// `value`; false when it is not set or does not fit.
bool environment(const char* name, char* value, u16 size);

// Takes the interrupt vectors of the handlers in the start-up code (Ctrl-C,
// Ctrl-Break, timer tick, critical error) and gives them back; given back
// also on every way out, through the program's terminate address.
extern "C" void dos_take_vectors();
extern "C" void dos_give_back_vectors();

// The tone the timer tick ends: sounding from tick dos_tone_start for
// dos_tone_length ticks. Set with interrupts off.
extern "C" volatile u8 dos_tone_sounding;
extern "C" volatile u32 dos_tone_start;
extern "C" volatile u32 dos_tone_length;

// Counts Ctrl-C and Ctrl-Break presses (stays non-zero once set), and notes
// which came first.
extern "C" volatile u8 dos_break_count;
enum BreakKey : u8 { no_break = 0, ctrl_c_key = 1, ctrl_break_key = 2 };
extern "C" volatile u8 dos_break_first;

// Ends the program at once with this exit code, after the speaker is quiet
// and the interrupt vectors the program took are given back (in a test
// build, after the screen is dumped).
[[noreturn]] void exit_program(u8 code);

// A fault of the program itself (memory or the stack exhausted, a broken
// invariant): the files the run made and has not yet put in place are
// deleted, the message goes to the standard error handle, then exit status 2.
[[noreturn]] void fatal(const char* message);

// Closes every file the program has open and deletes those it made new and
// has not renamed since (its temporary files), so that a run ended by a fault
// leaves the directory's files as it found them.
void remove_new_files();

}

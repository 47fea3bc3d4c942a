// The pieces of the C and C++ run time that compiled code calls and that no
// library here provides for 16-bit code: memory functions, the allocator,
// 64-bit division, and the few entry points of the C++ support library that
// the standard headers refer to without exceptions.

#include "platform/dos/dos.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

using dos::u16;
using dos::u32;
using dos::u8;

extern "C" {

// ES = DS always, so the string instructions reach the data segment.
void* memcpy(void* to, const void* from, std::size_t count)
{
    void* d = to;
    asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, std::size_t count)
{
    auto* d = static_cast<u8*>(to);
    auto* s = static_cast<const u8*>(from);
    if (d <= s || d >= s + count)
        return memcpy(to, from, count);
    d += count - 1;
    s += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return to;
}

void* memset(void* to, int value, std::size_t count)
{
    void* d = to;
    asm volatile("cld\n\trep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, std::size_t count)
{
    auto* x = static_cast<const u8*>(a);
    auto* y = static_cast<const u8*>(b);
    for (std::size_t i = 0; i < count; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* where, int value, std::size_t count)
{
    auto* p = static_cast<const u8*>(where);
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] == static_cast<u8>(value))
            return const_cast<u8*>(p + i);
    }
    return nullptr;
}

std::size_t strlen(const char* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// 64-bit division by shifting and subtracting: a 386 divides 32 bits at most.
std::uint64_t __udivmoddi4(std::uint64_t a, std::uint64_t b, std::uint64_t* remainder)
{
    if (b == 0) {
        // Division by zero is a fault of the program; a trap would hang a
        // real-mode machine, so it ends the run with a message instead.
        dos::fatal("Internal error: division by zero");
    }
    std::uint64_t quotient = 0;
    if (a >= b) {
        int shift = __builtin_clzll(b) - __builtin_clzll(a);
        b <<= shift;
        for (; shift >= 0; --shift) {
            quotient <<= 1;
            if (a >= b) {
                a -= b;
                quotient |= 1;
            }
            b >>= 1;
        }
    }
    if (remainder)
        *remainder = a;
    return quotient;
}

std::uint64_t __udivdi3(std::uint64_t a, std::uint64_t b) { return __udivmoddi4(a, b, nullptr); }

std::uint64_t __umoddi3(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    __udivmoddi4(a, b, &r);
    return r;
}

static std::uint64_t magnitude(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

std::int64_t __divdi3(std::int64_t a, std::int64_t b)
{
    auto q = __udivmoddi4(magnitude(a), magnitude(b), nullptr);
    return static_cast<std::int64_t>((a < 0) != (b < 0) ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t a, std::int64_t b)
{
    std::uint64_t r;
    __udivmoddi4(magnitude(a), magnitude(b), &r);
    return static_cast<std::int64_t>(a < 0 ? 0 - r : r);
}

void __cxa_pure_virtual() { dos::fatal("Internal error: pure virtual call"); }

// Static objects are never destroyed: the program ends through DOS.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;

}

// The heap: the room between the program's zeroed data and its stack, in
// blocks that each start with their size; the low bit marks a block in use.
// Free neighbours are joined as the search passes them, so memory given back
// in any order comes together again.
namespace {

extern "C" char __heap_start[];

constexpr u32 header_bytes = 4;
constexpr u32 used_bit = 1;

u32* heap_first = nullptr;
u32* heap_end = nullptr;

u32 block_size(const u32* block) { return *block & ~used_bit; }
u32* next_block(u32* block) { return reinterpret_cast<u32*>(reinterpret_cast<char*>(block) + block_size(block)); }

void heap_init()
{
    auto start = (reinterpret_cast<std::uintptr_t>(__heap_start) + 3) & ~std::uintptr_t(3);
    auto end = dos::heap_limit() & ~std::uintptr_t(3);
    heap_first = reinterpret_cast<u32*>(start);
    heap_end = reinterpret_cast<u32*>(end);
    *heap_first = static_cast<u32>(end - start);
}

void* heap_take(std::size_t bytes)
{
    if (!heap_first)
        heap_init();
    if (bytes > 0xFFF0)
        return nullptr;
    u32 want = (static_cast<u32>(bytes) + header_bytes + 3) & ~u32(3);
    for (u32* block = heap_first; block < heap_end; block = next_block(block)) {
        if (*block & used_bit)
            continue;
        for (u32* next = next_block(block); next < heap_end && !(*next & used_bit); next = next_block(block))
            *block += block_size(next);
        u32 size = block_size(block);
        if (size < want)
            continue;
        if (size - want >= 16) {
            *block = want;
            *next_block(block) = size - want;
        }
        *block |= used_bit;
        return block + 1;
    }
    return nullptr;
}

void heap_give(void* pointer)
{
    if (pointer)
        *(static_cast<u32*>(pointer) - 1) &= ~used_bit;
}

void* allocate(std::size_t bytes)
{
    if (void* p = heap_take(bytes))
        return p;
    dos::fatal("Not enough memory");
}

}

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return heap_take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return heap_take(bytes); }
void operator delete(void* p) noexcept { heap_give(p); }
void operator delete[](void* p) noexcept { heap_give(p); }
void operator delete(void* p, std::size_t) noexcept { heap_give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_give(p); }

// What the standard headers call where they would throw. Without exceptions
// each is a fault of the program, and the run ends with a message.
namespace std {
void __throw_bad_alloc() { dos::fatal("Not enough memory"); }
void __throw_bad_array_new_length() { dos::fatal("Not enough memory"); }
void __throw_length_error(const char*) { dos::fatal("Internal error: length"); }
void __throw_logic_error(const char*) { dos::fatal("Internal error: logic"); }
void __throw_out_of_range(const char*) { dos::fatal("Internal error: range"); }
void __throw_out_of_range_fmt(const char*, ...) { dos::fatal("Internal error: range"); }
void __throw_invalid_argument(const char*) { dos::fatal("Internal error: argument"); }
void __throw_bad_function_call() { dos::fatal("Internal error: function call"); }
void __throw_bad_optional_access() { dos::fatal("Internal error: optional"); }
}

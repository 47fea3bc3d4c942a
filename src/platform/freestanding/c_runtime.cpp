// The C and C++ library functions that the compiler itself calls on a 32-bit
// freestanding target (block copies and clears, 64-bit division, the heap
// behind new and delete) and the two the C++ library's text views use, each
// by the portable routine of runtime.hpp. Only built for such a target: the
// host build has the libraries' own and routes nothing through these.
#include "platform/buffers.hpp"
#include "platform/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

alignas(platform::Arena::alignment) unsigned char heap_memory[platform::heap_bytes];
constinit platform::Arena heap(heap_memory, sizeof heap_memory);

void* allocate(std::size_t bytes)
{
    void* piece = heap.allocate(bytes);
    if (piece == nullptr)
        platform::out_of_memory();
    return piece;
}

}

void* operator new(std::size_t bytes)
{
    return allocate(bytes);
}

void* operator new[](std::size_t bytes)
{
    return allocate(bytes);
}

void operator delete(void* piece) noexcept
{
    heap.release(piece);
}

void operator delete[](void* piece) noexcept
{
    heap.release(piece);
}

void operator delete(void* piece, std::size_t) noexcept
{
    heap.release(piece);
}

void operator delete[](void* piece, std::size_t) noexcept
{
    heap.release(piece);
}

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count)
{
    return platform::copy_bytes(to, from, count);
}

void* memmove(void* to, const void* from, std::size_t count)
{
    return platform::move_bytes(to, from, count);
}

void* memset(void* to, int byte, std::size_t count)
{
    return platform::fill_bytes(to, byte, count);
}

int memcmp(const void* a, const void* b, std::size_t count)
{
    return platform::compare_bytes(a, b, count);
}

void* memchr(const void* bytes, int byte, std::size_t count)
{
    return const_cast<void*>(platform::find_byte(bytes, byte, count));
}

std::size_t strlen(const char* text)
{
    return platform::text_length(text);
}

std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor)
{
    return platform::divide_u64(dividend, divisor, nullptr);
}

std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor)
{
    std::uint64_t remainder = 0;
    platform::divide_u64(dividend, divisor, &remainder);
    return remainder;
}

std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor)
{
    return platform::divide_i64(dividend, divisor, nullptr);
}

std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor)
{
    std::int64_t remainder = 0;
    platform::divide_i64(dividend, divisor, &remainder);
    return remainder;
}

}

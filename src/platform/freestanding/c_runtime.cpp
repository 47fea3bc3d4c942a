// The C library functions that the compiler itself calls on a 32-bit
// freestanding target: block copies and clears, and 64-bit division. Only
// built for such a target; the host build has the C library's own.
#include "platform/runtime.hpp"

#include <cstddef>
#include <cstdint>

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

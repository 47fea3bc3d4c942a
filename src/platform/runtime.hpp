#pragma once

// The few pieces of the C run time the core needs, written here so that a
// target without a hosted C library has them too. The host build uses the
// same code, so the host's tests cover it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// No single's nearest value depends on more significant decimal digits than
// this: the exact halfway points between two singles, the ones that decide
// a rounding, have at most 113 (those among the subnormals and the smallest
// normals). A decimal cut here with one nonzero digit put after it, when any
// dropped digit was nonzero, rounds like the whole.
inline constexpr std::size_t decisive_decimal_digits = 120;

// The single nearest to digits x 10^exponent, negated when `negative`, as a
// correctly rounding strtof gives it: an exact tie goes to the even
// neighbour, a value at or beyond the largest single plus half a step is
// infinity, one at or below half the smallest subnormal is 0, each with the
// sign. `digits` holds only '0' to '9', of any length, leading zeros allowed;
// no digits at all is 0.
float decimal_to_single(bool negative, std::string_view digits, std::int32_t exponent);

// The largest whole number not above x; NaN, infinities and -0 as they are.
double floor(double x);

// The byte functions a compiler may call for copies and clears, as memcpy,
// memmove, memset and memcmp do them.
void* copy_bytes(void* to, const void* from, std::size_t count);
void* move_bytes(void* to, const void* from, std::size_t count);
void* fill_bytes(void* to, int byte, std::size_t count);
int compare_bytes(const void* a, const void* b, std::size_t count);
// And the two the C++ library's text views call: the first `byte` among
// `count` bytes (null when none), and the length of a NUL-ended text.
const void* find_byte(const void* bytes, int byte, std::size_t count);
std::size_t text_length(const char* text);

// A first-fit heap over one fixed block of memory, for a target without the
// C library's. Pieces are aligned for any type; a freed piece merges with
// free neighbours, so memory freed in any order can be had again whole.
// Constant-initialised: the block is laid out at the first allocation.
class Arena {
public:
    static constexpr std::size_t alignment = 16;

    constexpr Arena(unsigned char* memory, std::size_t bytes)
        : m_memory(memory)
        , m_bytes(bytes)
    {
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Null when no free piece is large enough.
    void* allocate(std::size_t bytes);
    // Takes back a piece from allocate(); null is ignored.
    void release(void* piece);
    // The largest request that allocate() would grant now.
    std::size_t largest_free();

private:
    void lay_out();

    unsigned char* m_memory;
    std::size_t m_bytes;
    bool m_laid_out = false;
};

// Where the freestanding heap behind new has no piece left: the target's
// platform layer says so and ends the run. The heap is sized for the most a
// run holds at once, so this is a fault, not a case to answer.
[[noreturn]] void out_of_memory();

// Writes the decimal digits of `value` at `at` (at most 20) and gives the end.
// One routine for every number the program writes, so that a small target
// carries one copy.
char* put_decimal(char* at, std::uint64_t value);

// 64-bit division by shifts and subtractions, for a 32-bit target whose
// compiler calls a helper for it. `divisor` must not be 0.
std::uint64_t divide_u64(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder);
std::int64_t divide_i64(std::int64_t dividend, std::int64_t divisor, std::int64_t* remainder);

}

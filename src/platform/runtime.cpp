#include "platform/runtime.hpp"

#include <bit>

namespace platform {
namespace {

// A natural number of fixed width, just large enough for the exact
// arithmetic of decimal_to_single: under 624 bits. The widest value is a
// cut decimal of decisive_decimal_digits + 1 digits (under 2^402) with 157
// places after the point (a value of 10^-36), which decimal_to_single
// scales by 2^214 (25 - 361 + 550): under 2^616. Limbs of 16 bits keep
// every step within 32-bit arithmetic, which a 32-bit target does in
// single instructions.
class Natural {
public:
    static constexpr int limb_bits = 16;
    static constexpr std::size_t limb_count = 39;

    // this = this * factor + addend, factor at most 2^15 and addend below
    // it, so that every product fits 32 bits.
    void multiply_add(std::uint32_t factor, std::uint32_t addend)
    {
        std::uint32_t carry = addend;
        for (std::size_t i = 0; i < m_used; ++i) {
            auto product = std::uint32_t { m_limbs[i] } * factor + carry;
            m_limbs[i] = static_cast<std::uint16_t>(product);
            carry = product >> limb_bits;
        }
        for (; carry != 0 && m_used < limb_count; carry >>= limb_bits)
            m_limbs[m_used++] = static_cast<std::uint16_t>(carry);
    }

    // this = floor(this / divisor), divisor from 1 to 2^16; whether the
    // remainder was nonzero.
    bool divide(std::uint32_t divisor)
    {
        std::uint32_t rest = 0;
        for (std::size_t i = m_used; i-- > 0;) {
            auto part = (rest << limb_bits) | m_limbs[i];
            m_limbs[i] = static_cast<std::uint16_t>(part / divisor);
            rest = part % divisor;
        }
        while (m_used > 0 && m_limbs[m_used - 1] == 0)
            --m_used;
        return rest != 0;
    }

    std::int32_t bit_length() const
    {
        if (m_used == 0)
            return 0;
        return static_cast<std::int32_t>(m_used * limb_bits) - std::countl_zero(m_limbs[m_used - 1]);
    }

    std::uint32_t low_bits() const { return m_limbs[0] | std::uint32_t { m_limbs[1] } << limb_bits; }

private:
    std::uint16_t m_limbs[limb_count] {};
    std::size_t m_used = 0;
};

// Multiplies or divides by base^power in steps of base^step (at most 2^15);
// dividing, whether anything nonzero was dropped.
bool multiply_by_power(Natural& number, std::uint32_t base, std::int32_t power, int step, bool divide)
{
    bool dropped = false;
    while (power > 0) {
        auto count = power < step ? power : step;
        power -= count;
        std::uint32_t factor = 1;
        while (count-- > 0)
            factor *= base;
        if (divide)
            dropped = number.divide(factor) || dropped;
        else
            number.multiply_add(factor, 0);
    }
    return dropped;
}

constexpr std::uint32_t single_sign_bit = 0x80000000u;
constexpr std::uint32_t single_infinity_bits = 0x7F800000u;
// A single is m x 2^e with m below 2^24 and e from -149 (the subnormals and
// the smallest normal binade) to 104 (the largest binade).
constexpr std::int32_t smallest_single_exponent = -149;
constexpr std::int32_t largest_single_exponent = 104;
// Every decimal of d digits lies in [10^(d+E-1), 10^(d+E)): from 10^39 on it
// is beyond the largest single, below 10^-46 it is under half the smallest
// subnormal (about 7.0e-46).
constexpr std::int64_t first_overflowing_decade = 40;
constexpr std::int64_t last_vanishing_decade = -46;
// Up to this decade a value may lie among the subnormals (below about
// 1.2e-38); past it, it is 10^-37 or more.
constexpr std::int64_t last_subnormal_decade = -37;

constexpr std::uint64_t double_sign_bit = std::uint64_t { 1 } << 63;
constexpr int double_fraction_bits = 52;
constexpr std::uint64_t double_hidden_bit = std::uint64_t { 1 } << double_fraction_bits;
constexpr std::uint64_t double_fraction_mask = double_hidden_bit - 1;

}

float decimal_to_single(bool negative, std::string_view digits, std::int32_t exponent)
{
    std::uint32_t sign = negative ? single_sign_bit : 0;
    // Zeros at either end say nothing beyond the exponent.
    while (!digits.empty() && digits.front() == '0')
        digits.remove_prefix(1);
    std::int64_t exponent10 = exponent;
    while (!digits.empty() && digits.back() == '0') {
        digits.remove_suffix(1);
        ++exponent10;
    }
    if (digits.empty())
        return std::bit_cast<float>(sign);
    // With the trailing zeros gone, a cut always drops something nonzero.
    bool cut = digits.size() > decisive_decimal_digits;
    if (cut) {
        exponent10 += static_cast<std::int64_t>(digits.size() - decisive_decimal_digits);
        digits.remove_suffix(digits.size() - decisive_decimal_digits);
    }
    auto digit_count = static_cast<std::int64_t>(digits.size()) + (cut ? 1 : 0);
    if (cut)
        --exponent10;
    auto decade = digit_count + exponent10;
    if (decade >= first_overflowing_decade)
        return std::bit_cast<float>(sign | single_infinity_bits);
    if (decade <= last_vanishing_decade)
        return std::bit_cast<float>(sign);
    bool tiny = decade <= last_subnormal_decade;
    bool divide = exponent10 < 0;
    auto power = static_cast<std::int32_t>(divide ? -exponent10 : exponent10);

    // The value times 2^scale, cut to a whole number, and whether the cut
    // dropped anything. The scale leaves at least 25 whole bits, the
    // significand and the bit to round by: n digits hold 3 (n - 1) + 1 bits
    // or more, and 10^power lies between 2^(3 x power) and
    // 2^(7 x power / 2). The smallest values, those near or among the
    // subnormals, take 2^150: whole bits down to the subnormals' last and
    // the one to round it by.
    Natural scaled;
    for (char c : digits)
        scaled.multiply_add(10, static_cast<std::uint32_t>(c - '0'));
    if (cut)
        scaled.multiply_add(10, 1);
    std::int32_t scale = 1 - smallest_single_exponent;
    if (!tiny) {
        scale = 25 - (3 * static_cast<std::int32_t>(digit_count - 1) + 1)
            + (divide ? (7 * power + 1) / 2 : -3 * power);
        if (scale < 0)
            scale = 0;
    }
    multiply_by_power(scaled, 2, scale, 15, false);
    bool inexact = multiply_by_power(scaled, 10, power, 4, divide);

    // The single's exponent for a 24-bit significand, never below the
    // subnormals'; the bits below it but the one to round by are dropped.
    auto binary_exponent = scaled.bit_length() - 24 - scale;
    if (binary_exponent < smallest_single_exponent)
        binary_exponent = smallest_single_exponent;
    inexact = multiply_by_power(scaled, 2, binary_exponent + scale - 1, 15, true) || inexact;
    auto quotient = scaled.low_bits();

    auto significand = quotient >> 1;
    bool half = (quotient & 1) != 0;
    if (half && (inexact || (significand & 1) != 0))
        ++significand;
    if (binary_exponent > largest_single_exponent)
        return std::bit_cast<float>(sign | single_infinity_bits);
    // A significand of 2^23 or more carries the exponent field up by one and
    // one rounded up to 2^24 by one more, which is just the encoding's next
    // binade; a subnormal has the field 0.
    auto bits = (static_cast<std::uint32_t>(binary_exponent - smallest_single_exponent) << 23) + significand;
    if (bits >= single_infinity_bits)
        bits = single_infinity_bits;
    return std::bit_cast<float>(sign | bits);
}

double floor(double x)
{
    auto bits = std::bit_cast<std::uint64_t>(x);
    auto exponent = static_cast<int>((bits >> double_fraction_bits) & 0x7FF) - 1023;
    if (exponent >= double_fraction_bits)
        return x; // whole already, or infinite, or NaN
    bool negative = (bits & double_sign_bit) != 0;
    if (exponent < 0) {
        if ((bits & ~double_sign_bit) == 0)
            return x;
        return negative ? -1.0 : 0.0;
    }
    auto fraction = double_fraction_mask >> exponent;
    if ((bits & fraction) == 0)
        return x;
    auto whole = std::bit_cast<double>(bits & ~fraction);
    return negative ? whole - 1.0 : whole;
}

void* copy_bytes(void* to, const void* from, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(to);
    auto const* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = in[i];
    return to;
}

void* move_bytes(void* to, const void* from, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(to);
    auto const* in = static_cast<const unsigned char*>(from);
    // Addresses compared as numbers: the areas may overlap either way.
    if (reinterpret_cast<std::uintptr_t>(out) <= reinterpret_cast<std::uintptr_t>(in)) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = in[i];
    } else {
        for (std::size_t i = count; i-- > 0;)
            out[i] = in[i];
    }
    return to;
}

void* fill_bytes(void* to, int byte, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(byte);
    return to;
}

int compare_bytes(const void* a, const void* b, std::size_t count)
{
    auto const* left = static_cast<const unsigned char*>(a);
    auto const* right = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

namespace {

// Every piece starts with this header, padded to the alignment; the pieces
// lie one after another and fill the block, so the next header is `size`
// bytes on.
struct PieceHeader {
    std::size_t size; // header included
    bool used;
};

constexpr std::size_t header_bytes = (sizeof(PieceHeader) + Arena::alignment - 1) / Arena::alignment * Arena::alignment;

}

void Arena::lay_out()
{
    m_laid_out = true;
    // The block's own start may be less aligned than the pieces must be.
    auto start = reinterpret_cast<std::uintptr_t>(m_memory);
    auto skip = (alignment - start % alignment) % alignment;
    if (m_bytes < skip + 2 * header_bytes) {
        m_bytes = 0;
        return;
    }
    m_memory += skip;
    m_bytes = (m_bytes - skip) / alignment * alignment;
    *reinterpret_cast<PieceHeader*>(m_memory) = PieceHeader { m_bytes, false };
}

void* Arena::allocate(std::size_t bytes)
{
    if (!m_laid_out)
        lay_out();
    if (m_bytes == 0 || bytes > m_bytes)
        return nullptr;
    auto needed = header_bytes + (bytes + alignment - 1) / alignment * alignment;
    for (std::size_t at = 0; at < m_bytes;) {
        auto* piece = reinterpret_cast<PieceHeader*>(m_memory + at);
        if (!piece->used && piece->size >= needed) {
            // Split off the rest when it can hold a piece of its own.
            if (piece->size - needed >= header_bytes + alignment) {
                *reinterpret_cast<PieceHeader*>(m_memory + at + needed) = PieceHeader { piece->size - needed, false };
                piece->size = needed;
            }
            piece->used = true;
            return m_memory + at + header_bytes;
        }
        at += piece->size;
    }
    return nullptr;
}

void Arena::release(void* memory)
{
    if (memory == nullptr)
        return;
    reinterpret_cast<PieceHeader*>(static_cast<unsigned char*>(memory) - header_bytes)->used = false;
    // Merge every run of free pieces; the block holds only a few pieces.
    for (std::size_t at = 0; at < m_bytes;) {
        auto* piece = reinterpret_cast<PieceHeader*>(m_memory + at);
        if (!piece->used) {
            while (at + piece->size < m_bytes) {
                auto* next = reinterpret_cast<PieceHeader*>(m_memory + at + piece->size);
                if (next->used)
                    break;
                piece->size += next->size;
            }
        }
        at += piece->size;
    }
}

std::size_t Arena::largest_free()
{
    if (!m_laid_out)
        lay_out();
    std::size_t largest = 0;
    for (std::size_t at = 0; at < m_bytes;) {
        auto const* piece = reinterpret_cast<const PieceHeader*>(m_memory + at);
        if (!piece->used && piece->size - header_bytes > largest)
            largest = piece->size - header_bytes;
        at += piece->size;
    }
    return largest;
}

const void* find_byte(const void* bytes, int byte, std::size_t count)
{
    auto const* in = static_cast<const unsigned char*>(bytes);
    auto wanted = static_cast<unsigned char>(byte);
    for (std::size_t i = 0; i < count; ++i) {
        if (in[i] == wanted)
            return in + i;
    }
    return nullptr;
}

std::size_t text_length(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

std::uint64_t divide_u64(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder)
{
    // The dividend's bits move from its top into the rest one at a time,
    // and the quotient's come in at its bottom in their place: shifts by one
    // only, which a 32-bit target does in two instructions.
    std::uint64_t rest = 0;
    for (int step = 0; step < 64; ++step) {
        // The bit shifted out of the top counts: the rest is then above
        // any divisor.
        bool carry = (rest >> 63) != 0;
        rest = (rest << 1) | (dividend >> 63);
        dividend <<= 1;
        if (carry || rest >= divisor) {
            rest -= divisor;
            dividend |= 1;
        }
    }
    if (remainder != nullptr)
        *remainder = rest;
    return dividend;
}

std::int64_t divide_i64(std::int64_t dividend, std::int64_t divisor, std::int64_t* remainder)
{
    auto magnitude = [](std::int64_t v) {
        return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    std::uint64_t rest = 0;
    auto quotient = divide_u64(magnitude(dividend), magnitude(divisor), &rest);
    // Cut toward zero; the remainder takes the dividend's sign.
    if ((dividend < 0) != (divisor < 0))
        quotient = 0 - quotient;
    if (dividend < 0)
        rest = 0 - rest;
    if (remainder != nullptr)
        *remainder = static_cast<std::int64_t>(rest);
    return static_cast<std::int64_t>(quotient);
}

char* put_decimal(char* at, std::uint64_t value)
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

}

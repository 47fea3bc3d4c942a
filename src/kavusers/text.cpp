/*
 * Writes a number in decimal without a terminator, collecting digits from the last and copying
 * them out reversed.
 */
#include "kavusers/text.hpp"

namespace kavusers {

char* put_decimal(char* at, std::uint64_t value)
{
    char digits[20];
    std::size_t count = 0;
    // Runs at least once, so 0 gives one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

}

// The run-time pieces of our own against the host's C library, which is
// taken to be correct: strtof rounds exactly, floor is exact.
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A decimal as decimal_to_single takes it.
struct Decimal {
    // The sign stands apart from the digits, so "-0" still carries its minus into
    // decimal_to_single, and the comparison by bits tells it from 0.
    bool negative = false;
    // The digits without sign and point. Leading and trailing zeros stay as they were in the text,
    // so "0.050" gives 0050.
    std::string digits;
    // The power of ten by which the digits, read as a whole number, are scaled.
    std::int32_t exponent = 0;
};

// Splits plain decimal text: sign, digits with at most one point, an
// optional E exponent (the syntax strtof reads).
Decimal split_decimal(const std::string& text)
{
    Decimal decimal;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        decimal.negative = text[at++] == '-';
    // Counts the digits behind the point, because each of them makes the whole number in digits
    // ten times too large. "12.5e3" gives digits 125, exponent 3 and one digit after the point, so
    // the result is 125 x 10^2.
    std::int32_t after_point = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            decimal.digits.push_back(c);
            after_point += point ? 1 : 0;
        } else {
            break;
        }
    }
    std::int32_t exponent = 0;
    // strtol takes the exponent's own sign and stops by itself at the first character that is no
    // digit. Its result must fit 32 bits; the edge text 1e-2147483648 uses the lowest such value.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
        exponent = static_cast<std::int32_t>(std::strtol(text.c_str() + at + 1, nullptr, 10));
    // That lowest exponent has no digits after its point, so nothing is subtracted from it here. A
    // text with both the lowest exponent and digits after the point would leave the range of the
    // type.
    decimal.exponent = exponent - after_point;
    return decimal;
}

// Comparing bits is stricter than comparing values: 0 and -0 are equal as numbers but not here,
// and a result one unit off in its last place can't hide behind rounded printing.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// Counts the disagreements with strtof and reports the first few.
class Checker {
public:
    // Runs one text through both readers: split_decimal and decimal_to_single on our side, strtof
    // on the other. The text has to be one that both split_decimal and strtof read to its end, or
    // the two would judge different numbers.
    void check(const std::string& text)
    {
        ++m_checked;
        auto decimal = split_decimal(text);
        auto ours = platform::decimal_to_single(decimal.negative, decimal.digits, decimal.exponent);
        auto host = std::strtof(text.c_str(), nullptr);
        // The failure count goes up just when the bits differ, since the right side of && is then
        // evaluated. All disagreements are counted, but no more than ten are printed, which keeps
        // a broken build from flooding the log.
        if (bits_of(ours) != bits_of(host) && ++m_failures <= 10)
            ADD_FAILURE() << text << ": ours " << ours << " (0x" << std::hex << bits_of(ours) << "), strtof " << host
                          << " (0x" << bits_of(host) << std::dec << ")";
    }
    // The tests hold this against a lower bound, so that a run which found nothing to check
    // doesn't pass.
    std::size_t checked() const { return m_checked; }
    std::size_t failures() const { return m_failures; }

private:
    std::size_t m_checked = 0;
    std::size_t m_failures = 0;
};

// The exact decimal digits of a whole number times 5^fives times 2^twos, in
// base 10^9 limbs.
std::string exact_digits(std::uint64_t whole, int fives, int twos)
{
    // Lowest limb first, nine decimal digits in each. Zero has no limbs at all, which multiplying
    // leaves as it is.
    std::vector<std::uint32_t> limbs;
    for (; whole != 0; whole /= 1000000000)
        limbs.push_back(static_cast<std::uint32_t>(whole % 1000000000));
    // Multiplies the whole number in place. A limb and a factor of at most 32 bits each, plus a
    // 32-bit carry, fit the 64-bit product, so nothing is lost before it is split into limb and
    // carry.
    auto multiply = [&](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            auto product = std::uint64_t { limb } * factor + carry;
            limb = static_cast<std::uint32_t>(product % 1000000000);
            carry = product / 1000000000;
        }
        // The number grows by at most one limb for each call, and no zero limb is put on top. The
        // conversion to text below relies on that: a zero on top would be printed as a leading 0.
        if (carry != 0)
            limbs.push_back(static_cast<std::uint32_t>(carry));
    };
    // 5^13 is the highest power of five that fits 32 bits, so 150 fives take 11 passes with it and
    // 7 single ones instead of 150.
    for (; fives >= 13; fives -= 13)
        multiply(1220703125); // 5^13
    for (; fives > 0; --fives)
        multiply(5);
    // The same shortcut for the twos, with 2^30 as the large step and the rest done one by one.
    for (; twos >= 30; twos -= 30)
        multiply(1u << 30);
    for (; twos > 0; --twos)
        multiply(2);
    // Without this, back() would be called on an empty vector when whole is 0.
    if (limbs.empty())
        return "0";
    std::string text = std::to_string(limbs.back());
    // From the second highest limb down. Each lower limb must be filled up to nine digits: limbs 5
    // and 12 stand for 12 x 10^9 + 5, which is 12000000005 and not 125.
    for (auto i = limbs.size() - 1; i-- > 0;) {
        auto part = std::to_string(limbs[i]);
        text += std::string(9 - part.size(), '0') + part;
    }
    return text;
}

// "digits" x 10^exponent as text strtof reads.
std::string as_text(bool negative, const std::string& digits, int exponent)
{
    // The digits have no point, so the exponent alone sets the scale: digits 15 and exponent -1
    // give "15e-1", which is 1.5.
    return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

// Decimal digits less one in the last place; digits must not be all zeros.
std::string decremented(std::string digits)
{
    auto i = digits.size();
    // Borrows through the zeros at the end: 1200 becomes 1199. The length never changes, so 100
    // becomes 099, and the leading zero does no harm to either reader. With zeros alone the index
    // would run past the front.
    while (digits[--i] == '0')
        digits[i] = '9';
    --digits[i];
    return digits;
}

// The exact midpoint between a finite positive single (by its bits) and the
// next one up, as digits x 10^exponent: (2m + 1) x 2^(e - 1).
std::pair<std::string, int> midpoint_above(std::uint32_t bits)
{
    // The sign bit is clear for a positive single, so the shift leaves just the eight exponent
    // bits, 0 to 254 for finite values.
    std::uint32_t field = bits >> 23;
    std::uint64_t significand = bits & 0x7FFFFF;
    // Subnormals have no hidden bit and share one scale, the significand times 2^-149.
    int exponent = -149;
    if (field != 0) {
        // A normal single has a hidden top bit, and its value is the significand times 2^(field -
        // 150). For 1.0 the field is 127 and the significand 2^23, which gives 2^23 x 2^-23.
        significand |= 0x800000;
        exponent = static_cast<int>(field) - 150;
    }
    // Half a step above m is (2m + 1) / 2 steps, hence the odd number and the exponent one lower.
    // For 1.0 this is 16777217 x 2^-24, or 1.000000059604644775390625, which is also among the
    // edge texts below.
    auto odd = 2 * significand + 1;
    int power = exponent - 1;
    if (power >= 0)
        return { exact_digits(odd, 0, power), 0 };
    // A negative power of two becomes decimal through 2^-n = 5^n x 10^-n, so the fives go into the
    // digits and the power itself serves as the decimal exponent. For example 1 x 2^-1 is 5 x
    // 10^-1.
    return { exact_digits(odd, -power, 0), power };
}

TEST(DecimalToSingle, AgreesWithStrtofOnEveryNumberInTheFuzzCorpus)
{
    Checker checker;
    // The build has to define KAVUSERS_SOURCE_DIR. A missing directory makes the iterator throw,
    // which fails the test rather than skipping it.
    auto corpus = std::filesystem::path(KAVUSERS_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    for (auto const& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Every run that reads as a decimal: digits, one point, an E or D
        // exponent (D read as E).
        for (std::size_t at = 0; at < bytes.size();) {
            // Remembered to see at the end of the round whether anything was consumed.
            std::size_t start = at;
            std::string text;
            if (bytes[at] == '-' || bytes[at] == '+')
                text.push_back(bytes[at++]);
            bool digit = false;
            bool point = false;
            for (; at < bytes.size(); ++at) {
                char c = bytes[at];
                // A second point ends the run instead of joining it, so "1.2.3" is checked as
                // "1.2" and then as ".3".
                if (c >= '0' && c <= '9') {
                    digit = true;
                } else if (c == '.' && !point) {
                    point = true;
                } else {
                    break;
                }
                text.push_back(c);
            }
            if (digit && at + 1 < bytes.size() && (bytes[at] == 'e' || bytes[at] == 'E' || bytes[at] == 'd' || bytes[at] == 'D')) {
                // The letter belongs to the number only if digits follow, perhaps after a sign.
                // Its place is kept so that the scan can return to it: from "12EX" the text is
                // "12", and the next round begins at the E.
                std::size_t mark = at++;
                std::string exponent = "e";
                if (bytes[at] == '-' || bytes[at] == '+')
                    exponent.push_back(bytes[at++]);
                std::size_t first = at;
                while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
                    exponent.push_back(bytes[at++]);
                if (at > first)
                    text += exponent;
                else
                    at = mark;
            }
            // A lone sign or point was consumed but is no number, so it is dropped here.
            if (digit)
                checker.check(text);
            // Nothing was consumed, so this byte can't begin a number. Without the step forward
            // the loop would stay on it for good.
            if (at == start)
                ++at;
        }
    }
    // Guards against an empty or unreadable corpus, with which there would be no failures either.
    EXPECT_GT(checker.checked(), 300u);
    EXPECT_EQ(checker.failures(), 0u);
}

TEST(DecimalToSingle, AgreesWithStrtofOnAMillionRandomDecimals)
{
    // A fixed seed, so a disagreement comes back on the next run with the same build.
    std::mt19937_64 random(20261224);
    auto below = [&](std::uint64_t n) { return random() % n; };
    auto random_digits = [&](std::size_t count) {
        std::string digits;
        for (std::size_t i = 0; i < count; ++i)
            digits.push_back(static_cast<char>('0' + below(10)));
        return digits;
    };
    Checker checker;

    // Plain decimal texts: any length (mostly short, some past the decisive
    // digits), a point anywhere or none, exponents from far below the
    // subnormals to far above the largest single.
    for (int i = 0; i < 500000; ++i) {
        // One text in eight has up to 300 digits, the others up to 12.
        std::size_t length = below(8) == 0 ? 1 + below(300) : 1 + below(12);
        auto digits = random_digits(length);
        std::string text = below(2) ? "-" : "";
        // Ranges from 0 to length + 1. Zero puts the point in front, length puts it at the end,
        // and length + 1 means no point: for "57" these are ".57", "57." and "57".
        auto point = below(length + 2);
        text += point <= length ? digits.substr(0, point) + "." + digits.substr(point) : digits;
        // Three texts in four get an exponent, from -60 to 49.
        if (below(4) != 0)
            text += "e" + std::to_string(static_cast<int>(below(110)) - 60);
        checker.check(text);
    }

    // Halfway points between neighbouring singles over the whole range,
    // subnormals and the step to infinity included, and decimals one unit in
    // their last digit above and below them.
    for (int i = 0; i < 170000; ++i) {
        // Covers 0 to 0x7F7FFFFF. The lowest gives half the smallest subnormal, the highest the
        // midpoint between the largest single and the next power of two, where rounding goes over
        // to infinity.
        auto bits = static_cast<std::uint32_t>(below(0x7F800000));
        auto [digits, exponent] = midpoint_above(bits);
        bool negative = below(2) != 0;
        // An exact tie, which must go to the neighbour with the even significand.
        checker.check(as_text(negative, digits, exponent));
        // One more digit at a tenth of the scale moves the value just off the tie. Around 5 x
        // 10^-1 the two texts are 51e-2 and, with the 5 lowered to 4 and a 9 added, 49e-2. A
        // reader that drops late digits would take both for the tie.
        checker.check(as_text(negative, digits + "1", exponent - 1));
        checker.check(as_text(negative, decremented(digits) + "9", exponent - 1));
    }

    // Exact singles written out in full, and just off them: each must come
    // back as itself or its neighbour.
    for (int i = 0; i < 20000; ++i) {
        // Starts at 1 because zero has no digit that decremented could lower.
        auto bits = static_cast<std::uint32_t>(1 + below(0x7F7FFFFF));
        std::uint32_t field = bits >> 23;
        // The same decoding as in midpoint_above, but without doubling, since here the single
        // itself is wanted and not the point half a step above it.
        std::uint64_t significand = (bits & 0x7FFFFF) | (field != 0 ? 0x800000 : 0);
        int power = field != 0 ? static_cast<int>(field) - 150 : -149;
        auto exact = power >= 0 ? exact_digits(significand, 0, power) : exact_digits(significand, -power, 0);
        int exact_exponent = power >= 0 ? 0 : power;
        checker.check(as_text(false, exact, exact_exponent));
        checker.check(as_text(false, exact + "1", exact_exponent - 1));
        checker.check(as_text(false, decremented(exact) + "9", exact_exponent - 1));
    }

    // Around the edges: half the smallest subnormal, the largest single
    // plus half a step, zeros, and very long or very far-out texts.
    const std::string edges[] = {
        "7.006492321624085354618647916449580656401309709382578858785341419448955413429303e-46",
        "7.0064923216240853546186479164495806564013097093825788587853414194489554134293031e-46",
        "7.0064923216240853546186479164495806564013097093825788587853414194489554134293029e-46",
        "1.4012984643248170709237295832899161312802619418765157717570682838897910826858606e-45",
        "340282356779733661637539395458142568448",
        "340282356779733661637539395458142568447.99999999999999999999",
        "340282356779733661637539395458142568448.00000000000000000001",
        "340282346638528859811704183484516925440",
        "0", "-0", "0.000e99999", "-0e-99999", "1e-99999", "1e99999", "-1e99999", "1e-2147483648",
        "00000000000000000000000000000000001", "1." + std::string(400, '0') + "1",
        std::string(400, '9'), "0." + std::string(400, '9'), "1" + std::string(200, '0') + "e-200",
        // The widest arithmetic: every decisive digit, 10^-36 and 10^-37.
        std::string(400, '9') + "e-436", std::string(400, '9') + "e-437", std::string(121, '9') + "e-157",
        "0.5", "1.5", "2.5", "16777216.5", "16777217", "16777218.99999999999", "1.000000059604644775390625",
        "1.000000059604644775390625000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
        "1.0000000596046447753906249999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999",
        "1.17549435082228750796873653722224568e-38", "1.17549428e-38", "1.1754942e-38",
    };
    for (auto const& text : edges)
        checker.check(text);

    // The loops alone give 500000 + 3 x 170000 + 3 x 20000 = 1070000 checks, so falling below a
    // million means that one of them was cut down.
    EXPECT_GE(checker.checked(), 1000000u);
    EXPECT_EQ(checker.failures(), 0u);
}

// Doubles from every part of the range: random bit patterns (subnormals,
// huge values, NaNs, infinities), small fractions near whole numbers, and
// the special values.
std::vector<double> sample_doubles(std::size_t count)
{
    std::mt19937_64 random(4711);
    // 4503599627370495.5 is 2^52 - 0.5, the last double with a fraction; from 2^52 on all doubles
    // are whole and floor must return them unchanged. The zeros of both signs show whether the
    // sign of zero survives.
    std::vector<double> values = { 0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 2.0, -2.0, 255.5, 511.5, 65535.0,
        4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN() };
    // The special values count towards the total, and a count smaller than their number still
    // returns all of them.
    while (values.size() < count) {
        switch (random() % 3) {
        case 0:
            values.push_back(std::bit_cast<double>(random()));
            break;
        case 1:
            // From -390.625 to just under 390.625 in steps of 1/256. The division is exact, and
            // about one value in 256 is whole, so floor meets both kinds on either side of zero.
            values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 200000) - 100000) / 256.0);
            break;
        default:
            // A whole number below 2^30 scaled by 2^-60 to 2^59, which spreads the samples from
            // tiny fractions to values far too large to have one.
            values.push_back(std::ldexp(static_cast<double>(random() % (1u << 30)), static_cast<int>(random() % 120) - 60)
                * (random() % 2 ? 1 : -1));
        }
    }
    return values;
}

// A NaN equals nothing, itself included, and its payload may differ between the two sides, so any
// two NaNs count as the same. All else is compared by bits, which keeps 0 and -0 apart.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

TEST(Floor, AgreesWithTheHostOnEveryKindOfDouble)
{
    int failures = 0;
    for (double x : sample_doubles(200000)) {
        if (!same(platform::floor(x), std::floor(x)) && ++failures <= 10)
            ADD_FAILURE() << "floor(" << x << "): ours " << platform::floor(x) << ", host " << std::floor(x);
    }
    EXPECT_EQ(failures, 0);
}

TEST(ByteFunctions, AgreeWithTheHostForEveryLengthAndOverlap)
{
    std::mt19937 random(99);
    // The furthest byte touched is 8 + 69 = 77 positions in, well inside the 96. What lies beyond
    // is there to show stray writes, which is why whole vectors are compared. Offsets 0 to 8 pass
    // through each position within an eight-byte word.
    for (std::size_t length = 0; length < 70; ++length) {
        for (std::size_t from = 0; from < 9; ++from) {
            for (std::size_t to = 0; to < 9; ++to) {
                SCOPED_TRACE(testing::Message() << "length " << length << " from " << from << " to " << to);
                std::vector<unsigned char> original(96);
                for (auto& byte : original)
                    byte = static_cast<unsigned char>(random());
                auto ours = original;
                auto host = original;
                // Source and target lie in the same buffer. With to above from the bytes must be
                // moved from the end, with to below from from the start, or the source is
                // overwritten before it is read.
                EXPECT_EQ(platform::move_bytes(ours.data() + to, ours.data() + from, length), ours.data() + to);
                std::memmove(host.data() + to, host.data() + from, length);
                EXPECT_EQ(ours, host);

                // A separate target, because memcpy doesn't allow overlap. The constant filling
                // shows any byte written outside the range.
                std::vector<unsigned char> copy(96, 0xEE);
                auto expected = copy;
                EXPECT_EQ(platform::copy_bytes(copy.data() + to, original.data() + from, length), copy.data() + to);
                std::memcpy(expected.data() + to, original.data() + from, length);
                EXPECT_EQ(copy, expected);

                ours = original;
                host = original;
                // The value is above 255 on purpose of the check: like memset, fill_bytes must use
                // the low byte alone, so 0x1A5 writes 0xA5.
                EXPECT_EQ(platform::fill_bytes(ours.data() + to, 0x1A5 + static_cast<int>(from), length), ours.data() + to);
                std::memset(host.data() + to, 0x1A5 + static_cast<int>(from), length);
                EXPECT_EQ(ours, host);

                auto other = original;
                // Changes just the last byte of the range, so a comparison that stops one byte
                // early would report equality. With to at 0 nothing is added and the ranges stay
                // equal; the steps 37 to 296 are never a multiple of 256, so the others do differ.
                if (length > 0)
                    other[from + length - 1] = static_cast<unsigned char>(other[from + length - 1] + to * 37);
                // memcmp promises no more than the sign of its result, while compare_bytes is held
                // to exactly -1, 0 or 1.
                auto sign = [](int v) { return (v > 0) - (v < 0); };
                EXPECT_EQ(platform::compare_bytes(original.data() + from, other.data() + from, length),
                    sign(std::memcmp(original.data() + from, other.data() + from, length)));
                EXPECT_EQ(platform::compare_bytes(other.data() + from, original.data() + from, length),
                    sign(std::memcmp(other.data() + from, original.data() + from, length)));

                // The byte comes from the buffer but not always from the searched range, so hits
                // and misses both occur. For to = 3 the added 256 must be ignored, as memchr looks
                // at the low byte.
                auto wanted = static_cast<int>(original[(from + to * 7) % original.size()]) + (to == 3 ? 256 : 0);
                EXPECT_EQ(platform::find_byte(original.data() + from, wanted, length),
                    std::memchr(original.data() + from, wanted, length));

                // The random bytes may hold a zero, in which case the length ends there; otherwise
                // it ends at the terminator that std::string adds.
                std::string text(reinterpret_cast<const char*>(original.data() + from), length);
                EXPECT_EQ(platform::text_length(text.c_str()), std::strlen(text.c_str()));
            }
        }
    }
}

TEST(Division64, AgreesWithTheHostIncludingTheSignRules)
{
    std::mt19937_64 random(7);
    // Shifting by 0 to 63 bits spreads the sizes. Unshifted, nearly all values would be huge and
    // nearly all quotients tiny.
    auto sample = [&] {
        auto v = random();
        return v >> (random() % 64);
    };
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t a = sample();
        // Four divisors in five are made odd, which also rules out zero. The fifth stays as drawn,
        // so even divisors occur too, and zero is replaced below.
        std::uint64_t b = sample() | (i % 5 == 0 ? 0 : 1);
        if (b == 0)
            b = 1 + (random() % 1000);
        std::uint64_t rest = 0;
        ASSERT_EQ(platform::divide_u64(a, b, &rest), a / b) << a << " / " << b;
        ASSERT_EQ(rest, a % b) << a << " % " << b;

        // Halving keeps sa between -2^62 and 2^62 - 1, so it can be negated, and dividing it by -1
        // can't overflow.
        auto sa = static_cast<std::int64_t>(a) >> 1;
        auto sb = static_cast<std::int64_t>(b) >> (random() % 63);
        if (sb == 0)
            sb = 3;
        // Flipping the signs independently reaches all four pairings. The quotient is cut towards
        // zero and the rest takes the dividend's sign: -7 / 2 is -3, rest -1.
        if (random() % 2)
            sa = -sa;
        if (random() % 2)
            sb = -sb;
        std::int64_t signed_rest = 0;
        ASSERT_EQ(platform::divide_i64(sa, sb, &signed_rest), sa / sb) << sa << " / " << sb;
        ASSERT_EQ(signed_rest, sa % sb) << sa << " % " << sb;
    }
    std::uint64_t rest = 0;
    // Divisors with the top bit set, for which the quotient is 0 or 1 and the rest may need 63
    // bits or more.
    EXPECT_EQ(platform::divide_u64(~0ull, ~0ull - 1, &rest), 1u);
    EXPECT_EQ(rest, 1u);
    EXPECT_EQ(platform::divide_u64(~0ull, 1ull << 63, &rest), 1u);
    EXPECT_EQ(rest, (1ull << 63) - 1);
}

}

namespace {

TEST(Arena, GivesAlignedPiecesThatNeverOverlapAndTakesThemBackInAnyOrder)
{
    alignas(64) static unsigned char memory[64 * 1024 + 3];
    // An oddly placed block: the arena aligns its pieces itself.
    platform::Arena arena(memory + 3, sizeof memory - 3);
    // Taken before the first allocation, as the measure for the end of the test. The next line
    // allows the arena less than 1 KiB for its own use.
    auto whole = arena.largest_free();
    EXPECT_GT(whole, 63u * 1024);

    struct Piece {
        unsigned char* at;
        std::size_t size;
        // The byte the piece was filled with, checked again before release.
        unsigned char mark;
    };
    std::vector<Piece> pieces;
    std::mt19937 random(5);
    for (int step = 0; step < 20000; ++step) {
        // Two steps in three allocate, so the arena fills up and the refusal below is reached as
        // well.
        if (pieces.empty() || random() % 3 != 0) {
            std::size_t size = random() % 4 == 0 ? random() % 9000 : random() % 200;
            auto* at = static_cast<unsigned char*>(arena.allocate(size));
            // A refusal is right only if no free stretch is large enough. A size of 0 can be drawn
            // too and must succeed, because no free size is less than 0.
            if (at == nullptr) {
                EXPECT_LT(arena.largest_free(), size);
                continue;
            }
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % platform::Arena::alignment, 0u);
            ASSERT_GE(at, memory + 3);
            ASSERT_LE(at + size, memory + sizeof memory);
            auto mark = static_cast<unsigned char>(random());
            std::memset(at, mark, size);
            pieces.push_back({ at, size, mark });
        } else {
            auto i = random() % pieces.size();
            // Every other piece still holds what was written into it.
            for (std::size_t b = 0; b < pieces[i].size; ++b)
                ASSERT_EQ(pieces[i].at[b], pieces[i].mark);
            // Released and taken off the list together, so that no piece is given back twice.
            arena.release(pieces[i].at);
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (auto const& piece : pieces)
        arena.release(piece.at);
    // Releasing null must be allowed and change nothing, as with free.
    arena.release(nullptr);
    // Everything merged again: the whole block can be had in one piece.
    EXPECT_EQ(arena.largest_free(), whole);
    // largest_free has to name a size that allocate really grants, its own overhead already
    // deducted; after that not even one byte may be left.
    EXPECT_NE(arena.allocate(whole), nullptr);
    EXPECT_EQ(arena.allocate(1), nullptr);
}

}

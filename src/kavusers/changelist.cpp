#include "kavusers/changelist.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace kavusers {
namespace {

constexpr int end_of_file = -1;
constexpr std::uint8_t ctrl_z = 0x1A;
constexpr int cr = '\r';
constexpr int lf = '\n';

bool is_line_end(int c) { return c == cr || c == lf; }

// Buffered view of the source with NULs removed and Ctrl-Z turned into a
// permanent end of file.
class CharStream {
public:
    explicit CharStream(ByteSource& source) : m_source(source) {}

    int peek() {
        for (;;) {
            while (m_pos < m_len) {
                const std::uint8_t c = m_buffer[m_pos];
                if (c == 0) {
                    ++m_pos;
                    continue;
                }
                if (c == ctrl_z) {
                    // Drop the rest of the buffer too, so nothing past the
                    // Ctrl-Z can ever be seen.
                    m_pos = m_len = 0;
                    m_ended = true;
                    return end_of_file;
                }
                return c;
            }
            if (m_ended) return end_of_file;
            refill();
        }
    }

    // Only valid right after peek() returned a character.
    void advance() { ++m_pos; }

    void skip_spaces() {
        while (peek() == ' ') advance();
    }

    // The next character is CR or LF: takes CR, CRLF, LF or LFCR as one line end.
    void consume_line_end() {
        const int first = peek();
        advance();
        const int second = peek();
        if ((first == cr && second == lf) || (first == lf && second == cr)) advance();
    }

    // Takes the comma or line end that ends an item, if that is what comes next.
    void consume_separator() {
        const int c = peek();
        if (c == ',') {
            advance();
        } else if (is_line_end(c)) {
            consume_line_end();
        }
    }

private:
    void refill() {
        m_pos = 0;
        m_len = 0;
        const std::size_t got = m_source.read(std::span<std::uint8_t>(m_buffer));
        if (got == 0) {
            m_ended = true;
        } else {
            m_len = std::min(got, m_buffer.size());
        }
    }

    ByteSource& m_source;
    std::array<std::uint8_t, 4096> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    bool m_ended = false;
};

// Name text limited to max_kept_name_bytes. Spaces are held back as a count
// so that trailing ones can be dropped without storing them.
class NameBuilder {
public:
    void append(char c) {
        if (m_text.size() < max_kept_name_bytes) m_text.push_back(c);
    }

    void append_unquoted(char c) {
        if (c == ' ') {
            if (m_pending_spaces < max_kept_name_bytes) ++m_pending_spaces;
            return;
        }
        const std::size_t room = max_kept_name_bytes - m_text.size();
        m_text.append(std::min(m_pending_spaces, room), ' ');
        m_pending_spaces = 0;
        append(c);
    }

    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
    std::size_t m_pending_spaces = 0;
};

// Reads a name item; the caller has checked that one begins here.
std::string read_name_item(CharStream& in) {
    NameBuilder name;
    if (in.peek() == '"') {
        in.advance();
        for (int c = in.peek(); c != end_of_file; c = in.peek()) {
            in.advance();
            if (c == '"') {
                in.skip_spaces();
                in.consume_separator();
                break;
            }
            name.append(static_cast<char>(c));
        }
        return name.take();
    }
    bool leading = true;
    for (int c = in.peek(); c != end_of_file && c != ',' && !is_line_end(c); c = in.peek()) {
        in.advance();
        if (leading && (c == ' ' || c == '\t')) continue;
        leading = false;
        name.append_unquoted(static_cast<char>(c));
    }
    in.consume_separator();
    return name.take();
}

enum class NumberKind { Value, NotANumber, OutOfRange };

struct NumberValue {
    NumberKind kind;
    float value;
};

// Enough digits to decide rounding of any decimal to single precision: the
// longest exact halfway point between two floats has about 112 significant
// digits. Beyond this, a sticky nonzero digit stands for everything dropped.
constexpr std::size_t max_significant_digits = 160;
// Far beyond any exponent that still yields a finite nonzero float for a
// mantissa of max_significant_digits + 1 digits.
constexpr std::int64_t exponent_limit = 100000;
// Saturation point for exponent bookkeeping, well clear of int64 overflow.
constexpr std::int64_t exponent_saturation = std::int64_t{1} << 40;

std::int64_t saturate(std::int64_t v) { return std::clamp(v, -exponent_saturation, exponent_saturation); }

int digit_value(int c, int radix) {
    int d = radix;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d < radix ? d : -1;
}

// Streaming parser for the value of a level item: fed one character at a
// time, it keeps only what decides the value, so item length does not matter.
class NumberParser {
public:
    void feed(int c) {
        switch (m_state) {
        case State::Lead:
            feed_lead(c);
            break;
        case State::Mantissa:
            feed_mantissa(c);
            break;
        case State::ExponentMark:
        case State::ExponentSign:
        case State::ExponentDigits:
            feed_exponent(c);
            break;
        case State::RadixMark:
            feed_radix_mark(c);
            break;
        case State::RadixDigits:
            feed_radix_digit(c);
            break;
        case State::Done:
            break;
        }
    }

    NumberValue finish() const {
        if (m_state == State::RadixMark || m_radix != 0) return finish_radix();
        if (!m_mantissa_digit_seen) return {NumberKind::NotANumber, 0.0f};
        return finish_decimal();
    }

private:
    enum class State { Lead, Mantissa, ExponentMark, ExponentSign, ExponentDigits, RadixMark, RadixDigits, Done };

    void feed_lead(int c) {
        if (c == ' ' || c == '\t') return;
        if (c == '&') {
            m_state = State::RadixMark;
            return;
        }
        m_state = State::Mantissa;
        if (c == '+' || c == '-') {
            m_negative = c == '-';
            return;
        }
        feed_mantissa(c);
    }

    void feed_mantissa(int c) {
        if (c == '\t') return;
        if (c >= '0' && c <= '9') {
            add_mantissa_digit(static_cast<char>(c));
        } else if (c == '.' && !m_point_seen) {
            m_point_seen = true;
        } else if (m_mantissa_digit_seen && (c == 'e' || c == 'E' || c == 'd' || c == 'D')) {
            m_state = State::ExponentMark;
        } else {
            m_state = State::Done;
        }
    }

    void add_mantissa_digit(char c) {
        m_mantissa_digit_seen = true;
        if (m_digits.empty() && c == '0') {
            if (m_point_seen) m_decimal_shift = saturate(m_decimal_shift - 1);
        } else if (m_digits.size() < max_significant_digits) {
            m_digits.push_back(c);
            if (m_point_seen) m_decimal_shift = saturate(m_decimal_shift - 1);
        } else {
            m_sticky = m_sticky || c != '0';
            if (!m_point_seen) m_decimal_shift = saturate(m_decimal_shift + 1);
        }
    }

    // An exponent only counts once it has a digit, so "1E+" is just 1.
    void feed_exponent(int c) {
        if (c == '\t') return;
        if (m_state == State::ExponentMark && (c == '+' || c == '-')) {
            m_exponent_negative = c == '-';
            m_state = State::ExponentSign;
        } else if (c >= '0' && c <= '9') {
            m_exponent = std::min(m_exponent * 10 + (c - '0'), exponent_saturation);
            m_exponent_digit_seen = true;
            m_state = State::ExponentDigits;
        } else {
            m_state = State::Done;
        }
    }

    void feed_radix_mark(int c) {
        if (c == 'h' || c == 'H') {
            m_radix = 16;
            m_state = State::RadixDigits;
        } else if (c == 'o' || c == 'O') {
            m_radix = 8;
            m_state = State::RadixDigits;
        } else {
            m_radix = 8;
            m_state = State::RadixDigits;
            feed_radix_digit(c);
        }
    }

    void feed_radix_digit(int c) {
        const int d = digit_value(c, m_radix);
        if (d < 0) {
            m_state = State::Done;
            return;
        }
        m_radix_digit_seen = true;
        // Once past FFFF the value is unusable; stop growing it.
        if (m_radix_value <= 0xFFFF) m_radix_value = m_radix_value * static_cast<std::uint32_t>(m_radix) + static_cast<std::uint32_t>(d);
    }

    NumberValue finish_radix() const {
        if (!m_radix_digit_seen) return {NumberKind::NotANumber, 0.0f};
        if (m_radix_value > 0xFFFF) return {NumberKind::OutOfRange, 0.0f};
        const auto signed_value = static_cast<std::int32_t>(m_radix_value) - (m_radix_value >= 0x8000 ? 0x10000 : 0);
        return {NumberKind::Value, static_cast<float>(signed_value)};
    }

    NumberValue finish_decimal() const {
        // Normalised as "<digits>e<exp>": no decimal point, so the locale
        // cannot change how strtof reads it.
        std::string text;
        text.reserve(max_significant_digits + 24);
        if (m_negative) text.push_back('-');
        std::int64_t shift = m_decimal_shift;
        if (m_digits.empty()) {
            text.push_back('0');
        } else {
            text += m_digits;
            if (m_sticky) {
                text.push_back('1');
                --shift;
            }
        }
        if (m_exponent_digit_seen) shift += m_exponent_negative ? -m_exponent : m_exponent;
        shift = std::clamp(shift, -exponent_limit, exponent_limit);
        text.push_back('e');
        text += std::to_string(shift);
        const float value = std::strtof(text.c_str(), nullptr);
        if (std::isinf(value)) return {NumberKind::OutOfRange, 0.0f};
        return {NumberKind::Value, value};
    }

    State m_state = State::Lead;
    bool m_negative = false;
    bool m_point_seen = false;
    bool m_mantissa_digit_seen = false;
    bool m_sticky = false;
    std::string m_digits;              // significant digits, no leading zeros
    std::int64_t m_decimal_shift = 0;  // value = digits * 10^(shift + exponent)
    bool m_exponent_negative = false;
    bool m_exponent_digit_seen = false;
    std::int64_t m_exponent = 0;
    int m_radix = 0;  // 0 while decimal
    bool m_radix_digit_seen = false;
    std::uint32_t m_radix_value = 0;
};

// Reads a level item; the caller has checked that one begins here. Its first
// bytes are kept in `text`, for telling the operator which one was refused.
NumberValue read_number_item(CharStream& in, std::string& text) {
    NumberParser parser;
    text.clear();
    int c = in.peek();
    for (; c != end_of_file && c != ' ' && c != ',' && !is_line_end(c); c = in.peek()) {
        in.advance();
        parser.feed(c);
        if (text.size() < max_kept_level_bytes) text.push_back(static_cast<char>(c));
    }
    if (c == ' ') in.skip_spaces();
    in.consume_separator();
    return parser.finish();
}

// Skips the spaces before an item; false when the file ends first.
bool item_begins(CharStream& in) {
    in.skip_spaces();
    return in.peek() != end_of_file;
}

double round_half_even(double v) {
    const double below = std::floor(v);
    const double fraction = v - below;
    if (fraction > 0.5) return below + 1.0;
    if (fraction < 0.5) return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

}  // namespace

ChangeList read_change_list(ByteSource& source, const ChangeListHooks& hooks) {
    CharStream in(source);
    ChangeList list;
    std::string level_text;
    for (std::size_t k = 1; k <= max_change_entries; ++k) {
        if (hooks.on_entry_start) hooks.on_entry_start(k);
        if (!item_begins(in)) return list;
        std::string name = read_name_item(in);
        if (!item_begins(in)) return list;
        const NumberValue level = read_number_item(in, level_text);
        if (level.kind != NumberKind::Value || !security_bytes(level.value)) {
            list.entries.clear();
            list.verdict = ListVerdict::Refused;
            list.refused_entry = k;
            list.refused_level = std::move(level_text);
            return list;
        }
        std::replace(name.begin(), name.end(), '_', ' ');
        list.entries.push_back(ChangeEntry{std::move(name), level.value});
        if (hooks.on_entry_read) hooks.on_entry_read(k);
    }
    if (item_begins(in)) {
        read_name_item(in);
        if (item_begins(in)) list.verdict = ListVerdict::MoreThanMax;
    }
    return list;
}

std::optional<SecurityBytes> security_bytes(float new_security) {
    // Dividing a float by 256 and subtracting a multiple of 256 are exact in
    // double, so only the final rounding is a rounding.
    const double value = new_security;
    const double high = std::floor(value / 256.0);
    // Written so that NaN fails too.
    if (!(high >= 0.0 && high <= 255.0)) return std::nullopt;
    const double low = round_half_even(value - 256.0 * high);
    if (!(low >= 0.0 && low <= 255.0)) return std::nullopt;
    return SecurityBytes{static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high)};
}

}  // namespace kavusers

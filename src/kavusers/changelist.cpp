#include "kavusers/changelist.hpp"

#include "platform/buffers.hpp"
#include "platform/runtime.hpp"
#include "target_traits.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace kavusers {
namespace {

constexpr int end_of_file = -1;
constexpr std::uint8_t ctrl_z = 0x1A;
constexpr int cr = '\r';
constexpr int lf = '\n';

bool is_line_end(int c) { return c == cr || c == lf; }

// Buffered view of the source with NULs removed and Ctrl-Z turned into a
// permanent end of file. A failing source also ends it, and the failure is
// kept for the reader to return before it acts on anything read after it.
class CharStream {
public:
    CharStream(ByteSource& source, std::uint64_t start_offset = 0) : m_source(source), m_buffer_offset(start_offset) {}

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

    // The source offset of the character peek() returned last.
    std::uint64_t offset() const { return m_buffer_offset + m_pos; }

    bool failed() const { return m_status.failed(); }
    bool saw_bytes() const { return m_saw_bytes; }
    const platform::Failure& failure() const { return m_status.failure(); }

    void skip_spaces() {
        while (peek() == ' ') advance();
    }

    // The next character is CR or LF: takes CR, CRLF, LF or LFCR as one line
    // end. Gives the second character of a pair, else end_of_file.
    int consume_line_end() {
        ++m_line_ends;
        const int first = peek();
        advance();
        const int second = peek();
        if ((first == cr && second == lf) || (first == lf && second == cr)) {
            advance();
            return second;
        }
        return end_of_file;
    }

    // The line (from 1) in which the next character stands.
    std::uint64_t line() const { return m_line_ends + 1; }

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
        const bool all_nul = platform::files_may_have_holes && m_len == m_buffer.size() &&
                             std::all_of(m_buffer.begin(), m_buffer.end(), [](std::uint8_t b) { return b == 0; });
        m_buffer_offset += m_len;
        m_pos = 0;
        m_len = 0;
        if (all_nul) m_buffer_offset = m_source.skip_hole(m_buffer_offset);
        auto got = m_source.read(std::span<std::uint8_t>(m_buffer));
        if (got.failed()) {
            m_status = got.release_failure();
            m_ended = true;
        } else if (got.value() == 0) {
            m_ended = true;
        } else {
            m_len = std::min(got.value(), m_buffer.size());
            m_saw_bytes = true;
        }
    }

    ByteSource& m_source;
    std::array<std::uint8_t, platform::change_list_buffer_bytes> m_buffer{};
    std::uint64_t m_buffer_offset = 0;  // source offset of m_buffer[0]
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    bool m_ended = false;
    bool m_saw_bytes = false;
    std::uint64_t m_line_ends = 0;
    platform::Result<void> m_status;
};

// A name as it is read: its length and hash up to max_kept_name_bytes, and as
// many of its first bytes as `kept` has room for. Every '_' is taken as ' '.
// Spaces are held back as a count so that trailing ones can be dropped
// without storing them.
class NameBuilder {
public:
    explicit NameBuilder(std::span<std::uint8_t> kept) : m_kept(kept) {}

    void append(char c) {
        if (m_length >= max_kept_name_bytes) return;
        const auto byte = static_cast<std::uint8_t>(c == '_' ? ' ' : c);
        if (m_length < m_kept.size()) m_kept[m_length] = byte;
        ++m_length;
        m_hash.add(byte);
    }

    void append_unquoted(char c) {
        if (c == ' ') {
            if (m_pending_spaces < max_kept_name_bytes) ++m_pending_spaces;
            return;
        }
        for (; m_pending_spaces > 0; --m_pending_spaces) append(' ');
        append(c);
    }

    std::size_t length() const { return m_length; }
    std::uint32_t hash() const { return m_hash.value(); }

private:
    std::span<std::uint8_t> m_kept;
    std::size_t m_length = 0;
    NameHash m_hash;
    std::size_t m_pending_spaces = 0;
};

// Reads a name item; the caller has checked that one begins here.
void read_name_item(CharStream& in, NameBuilder& name) {
    if (in.peek() == '"') {
        in.advance();
        for (int c = in.peek(); c != end_of_file; c = in.peek()) {
            if (is_line_end(c)) {
                // Part of the name, and a line end of the file all the same.
                name.append(static_cast<char>(c));
                if (const int pair = in.consume_line_end(); pair != end_of_file) name.append(static_cast<char>(pair));
                continue;
            }
            in.advance();
            if (c == '"') {
                in.skip_spaces();
                in.consume_separator();
                break;
            }
            name.append(static_cast<char>(c));
        }
        return;
    }
    bool leading = true;
    for (int c = in.peek(); c != end_of_file && c != ',' && !is_line_end(c); c = in.peek()) {
        in.advance();
        if (leading && (c == ' ' || c == '\t')) continue;
        leading = false;
        name.append_unquoted(static_cast<char>(c));
    }
    in.consume_separator();
}

enum class NumberKind { Value, NotANumber, OutOfRange };

struct NumberValue {
    NumberKind kind;
    float value;
};

// Enough digits to decide rounding of any decimal to single precision.
// Beyond them, a sticky nonzero digit stands for everything dropped.
constexpr std::size_t max_significant_digits = platform::decisive_decimal_digits;
// Far beyond any exponent that still yields a finite nonzero float for a
// mantissa of max_significant_digits + 1 digits.
constexpr std::int64_t exponent_limit = 100000;
// Saturation point for exponent bookkeeping, well clear of int64 overflow.
constexpr std::int64_t exponent_saturation = std::int64_t{1} << 40;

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

    // Whether the item went on after its number: a character that no number
    // takes, or an exponent mark that no digit followed.
    bool text_ignored() const {
        return m_state == State::Done || m_state == State::ExponentMark || m_state == State::ExponentSign;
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
        const bool leading_zero = m_digit_count == 0 && c == '0';
        if (leading_zero || m_digit_count < max_significant_digits) {
            if (!leading_zero) m_digits[m_digit_count++] = c;
            // Each step of one saturates on its own side only.
            if (m_point_seen && m_decimal_shift > -exponent_saturation) --m_decimal_shift;
        } else {
            m_sticky = m_sticky || c != '0';
            if (!m_point_seen && m_decimal_shift < exponent_saturation) ++m_decimal_shift;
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
        std::int64_t shift = m_decimal_shift;
        std::size_t count = m_digit_count;
        std::array<char, max_significant_digits + 1> digits = m_digits;
        if (m_sticky) {
            digits[count++] = '1';
            --shift;
        }
        if (m_exponent_digit_seen) shift += m_exponent_negative ? -m_exponent : m_exponent;
        shift = std::clamp(shift, -exponent_limit, exponent_limit);
        const float value = platform::decimal_to_single(
            m_negative, std::string_view(digits.data(), count), static_cast<std::int32_t>(shift));
        if (value == std::numeric_limits<float>::infinity() || value == -std::numeric_limits<float>::infinity()) {
            return {NumberKind::OutOfRange, 0.0f};
        }
        return {NumberKind::Value, value};
    }

    State m_state = State::Lead;
    bool m_negative = false;
    bool m_point_seen = false;
    bool m_mantissa_digit_seen = false;
    bool m_sticky = false;
    std::array<char, max_significant_digits + 1> m_digits{};  // significant digits, no leading zeros
    std::size_t m_digit_count = 0;
    std::int64_t m_decimal_shift = 0;  // value = digits * 10^(shift + exponent)
    bool m_exponent_negative = false;
    bool m_exponent_digit_seen = false;
    std::int64_t m_exponent = 0;
    int m_radix = 0;  // 0 while decimal
    bool m_radix_digit_seen = false;
    std::uint32_t m_radix_value = 0;
};

// Reads a level item; the caller has checked that one begins here. Its first
// bytes are kept in `item`, for telling the operator how it was read.
NumberValue read_number_item(CharStream& in, LevelItem& item) {
    NumberParser parser;
    item.length = 0;
    int c = in.peek();
    for (; c != end_of_file && c != ' ' && c != ',' && !is_line_end(c); c = in.peek()) {
        in.advance();
        parser.feed(c);
        if (item.length < max_kept_level_bytes) item.bytes[item.length++] = static_cast<char>(c);
    }
    if (c == ' ') in.skip_spaces();
    in.consume_separator();
    item.text_ignored = parser.text_ignored();
    return parser.finish();
}

void add_note(LevelNote& note, std::size_t k, const LevelItem& level, float value) {
    if (note.count++ != 0) return;
    note.first_entry = k;
    note.level = level;
    note.value = value;
}

// Skips the spaces before an item; false when the file ends first.
bool item_begins(CharStream& in) {
    in.skip_spaces();
    return in.peek() != end_of_file;
}

double round_half_even(double v) {
    const double below = platform::floor(v);
    const double fraction = v - below;
    if (fraction > 0.5) return below + 1.0;
    if (fraction < 0.5) return below;
    // `below` is whole, so halving it and taking the floor is exact.
    return platform::floor(below * 0.5) * 2.0 == below ? below : below + 1.0;
}

// The change list's bytes from an offset on, for reading one name again.
class RereadStream final : public ByteSource {
public:
    RereadStream(RereadSource& source, std::uint64_t offset) : m_source(source), m_offset(offset) {}
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        auto got = TRY(m_source.read_at(m_offset, buffer));
        m_offset += got;
        return got;
    }
    std::uint64_t skip_hole(std::uint64_t offset) override { return m_offset = m_source.next_stored(offset); }

private:
    RereadSource& m_source;
    std::uint64_t m_offset;
};

}  // namespace

// Words are taken from the bytes as they lie in memory, on both sides alike,
// so the hash is the same whatever the machine's byte order.
std::uint32_t name_hash(std::span<const std::uint8_t> name) {
    using Word = NameHash::Word;
    const std::uint8_t* at = name.data();
    std::size_t left = name.size();
    Word hash = NameHash::seed;
    for (; left >= sizeof(Word); at += sizeof(Word), left -= sizeof(Word)) {
        Word word;
        std::memcpy(&word, at, sizeof word);
        hash = NameHash::mix(hash, word);
    }
    Word last = 0;
    if (left > 0) std::memcpy(&last, at, left);
    return NameHash::finish(hash, last, static_cast<Word>(name.size()));
}

void NameHash::add(std::uint8_t byte) {
    m_word[m_filled++] = byte;
    ++m_length;
    if (m_filled < m_word.size()) return;
    Word word;
    std::memcpy(&word, m_word.data(), sizeof word);
    m_hash = mix(m_hash, word);
    m_word.fill(0);
    m_filled = 0;
}

std::uint32_t NameHash::value() const {
    Word last;
    std::memcpy(&last, m_word.data(), sizeof last);
    return finish(m_hash, last, m_length);
}

platform::Result<void> read_change_list(ByteSource& source, ChangeList& list, ChangeListHooks* hooks) {
    list.entries.clear();
    list.verdict = ListVerdict::Complete;
    list.refused_entry = 0;
    list.refused_level_item.length = 0;
    list.refused.name_length = 0;
    list.refused_line = 0;
    list.ignored_text = {};
    list.fractions = {};
    list.left_out.name_length = 0;
    list.file_empty = true;
    CharStream in(source);
    LevelItem level_item;
    // Each step reads as far as the source allows; after a failure nothing
    // read (or not read) may count, and no hook may fire.
    auto begins = [&] { return item_begins(in); };
    for (std::size_t k = 1; k <= max_change_entries; ++k) {
        if (hooks != nullptr) TRY(hooks->on_entry_start(k));
        bool name_begins = begins();
        // The first look into the file has read some of it, if it holds anything.
        list.file_empty = !in.saw_bytes();
        if (in.failed()) return in.failure();
        if (!name_begins) return {};
        ChangeEntry entry;
        entry.name_offset = in.offset();
        const std::uint64_t line = in.line();
        NameBuilder name(entry.name_start);
        read_name_item(in, name);
        entry.name_length = static_cast<std::uint16_t>(name.length());
        entry.name_hash = name.hash();
        bool level_begins = begins();
        if (in.failed()) return in.failure();
        if (!level_begins) {
            list.left_out = entry;
            return {};
        }
        const NumberValue level = read_number_item(in, level_item);
        if (in.failed()) return in.failure();
        if (level.kind != NumberKind::Value || !security_bytes(level.value)) {
            list.verdict = ListVerdict::Refused;
            list.refused_entry = k;
            list.refused = entry;
            list.refused_line = line;
            list.refused_level_item = level_item;
            return {};
        }
        if (level_item.text_ignored) {
            add_note(list.ignored_text, k, level_item, level.value);
        } else if (platform::floor(level.value) != level.value) {
            add_note(list.fractions, k, level_item, level.value);
        }
        entry.new_security = level.value;
        list.entries.push_back(entry);
        if (hooks != nullptr) hooks->on_entry_read(k, level_item);
    }
    bool more = begins();
    if (!in.failed() && more) {
        std::array<std::uint8_t, 0> none{};
        NameBuilder ignored(none);
        read_name_item(in, ignored);
        more = begins();
    }
    if (in.failed()) return in.failure();
    if (more) list.verdict = ListVerdict::MoreThanMax;
    return {};
}

platform::Result<std::size_t> entry_name(
    const ChangeEntry& entry, RereadSource& source, std::span<std::uint8_t, max_kept_name_bytes> name) {
    if (entry.name_kept_whole()) {
        std::copy_n(entry.name_start.begin(), entry.name_length, name.begin());
        return std::size_t{entry.name_length};
    }
    RereadStream bytes(source, entry.name_offset);
    CharStream in(bytes, entry.name_offset);
    NameBuilder builder(name);
    read_name_item(in, builder);
    if (in.failed()) return in.failure();
    return builder.length();
}

platform::Result<bool> name_equals(const ChangeEntry& entry, std::span<const std::uint8_t> name, RereadSource& source) {
    if (name.size() != entry.name_length) return false;
    const auto start = entry.kept_name();
    if (!std::equal(start.begin(), start.end(), name.begin())) return false;
    if (entry.name_kept_whole()) return true;
    std::array<std::uint8_t, max_kept_name_bytes> whole;
    const auto length = TRY(entry_name(entry, source, whole));
    // The file may have changed since it was read; then it decides.
    return length == name.size() && std::equal(name.begin(), name.end(), whole.begin());
}

std::optional<SecurityBytes> security_bytes(float new_security) {
    // Dividing a float by 256 and subtracting a multiple of 256 are exact in
    // double, so only the final rounding is a rounding.
    const double value = new_security;
    const double high = platform::floor(value / 256.0);
    // Written so that NaN fails too.
    if (!(high >= 0.0 && high <= 255.0)) return std::nullopt;
    const double low = round_half_even(value - 256.0 * high);
    if (!(low >= 0.0 && low <= 255.0)) return std::nullopt;
    return SecurityBytes{static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high)};
}

}  // namespace kavusers

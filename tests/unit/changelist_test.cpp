/*
 * Feeds change lists, which pair names with security levels, to the list reader and checks the
 * entries, verdicts, notes, hook calls and failures it gives back; two last tests check how a
 * level becomes two bytes. A typical test takes a row from a table, wraps its input in one of the
 * byte sources below, reads it through read_list and compares the ChangeList. Names are compared
 * through name_of, which may go back to the source for a long one, so a source must outlive its
 * list and each list must be paired with the source it was read from. The sources hold a reading
 * position, so each reading needs a fresh one.
 */
#include "kavusers/changelist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavusers {
namespace {

using namespace std::string_literals;

// Serves a fixed byte string in chunks of at most `chunk` bytes. Fails the
// test if pulled again after it has reported the end. Long names are read
// again from the same string.
class StringSource : public ByteSource, public RereadSource {
public:
    // The default chunk sets no limit of its own, so a pull fills the buffer as far as the data
    // goes. A small chunk forces short reads, which the reader must not take for the end.
    explicit StringSource(std::string data, std::size_t chunk = std::numeric_limits<std::size_t>::max())
        : m_data(std::move(data)), m_chunk(chunk) {}

    // Independent of read: it leaves m_pos and m_ended alone, so a name can be read again after
    // the end was reported without failing the test.
    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        // Clamped first so that the unsigned subtraction below cannot wrap: with 5 bytes of data,
        // offset 9 becomes 5 and 0 bytes are copied.
        const std::size_t at = std::min<std::size_t>(offset, m_data.size());
        const std::size_t n = std::min({buffer.size(), m_chunk, m_data.size() - at});
        std::memcpy(buffer.data(), m_data.data() + at, n);
        return n;
    }

    // Checks the reader's side of the bargain as well as serving it: no pull after the end, and no
    // empty buffer, whose result of 0 would look like the end.
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        EXPECT_FALSE(m_ended) << "pulled after end of file";
        EXPECT_FALSE(buffer.empty());
        const std::size_t n = std::min({buffer.size(), m_chunk, m_data.size() - m_pos});
        std::memcpy(buffer.data(), m_data.data() + m_pos, n);
        m_pos += n;
        // Only a read of 0 bytes is the end. "abc" with chunk 2 gives 2, 1 and 0; the short second
        // read does not count, and a fourth pull fails the test.
        m_ended = n == 0;
        return n;
    }

    std::size_t delivered() const { return m_pos; }

private:
    std::string m_data;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
    bool m_ended = false;
};

// Serves prefix, then `count` copies of `fill`, then suffix, without ever
// holding the long middle part in memory.
class PatternSource : public ByteSource, public RereadSource {
public:
    // The whole content is known by arithmetic alone: a position is mapped to its byte by at(), so
    // a megabyte of fill costs one char and a count.
    PatternSource(std::string prefix, char fill, std::size_t count, std::string suffix)
        : m_prefix(std::move(prefix)), m_fill(fill), m_count(count), m_suffix(std::move(suffix)) {}

    // Fills the buffer across the borders of the three parts, so one pull may hold the end of the
    // prefix and the start of the fill. Returns 0 once m_pos reaches total().
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        ++reads;
        std::size_t n = 0;
        while (n < buffer.size() && m_pos < total()) {
            buffer[n++] = static_cast<std::uint8_t>(at(m_pos++));
        }
        return n;
    }

    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++reads;
        std::size_t n = 0;
        // Past the end the condition fails at once and 0 is returned; m_pos is not used, so
        // reading a name again does not disturb the main reading.
        for (; n < buffer.size() && offset + n < total(); ++n) buffer[n] = static_cast<std::uint8_t>(at(offset + n));
        return n;
    }

    // Counts pulls of both kinds, so a test can tell that a stretch was passed over rather than
    // read, in the list or in a name read again.
    std::size_t reads = 0;

protected:
    // Open to derived sources because HoleSource moves the position forward without a read.
    std::size_t m_pos = 0;
    std::size_t total() const { return m_prefix.size() + m_count + m_suffix.size(); }

private:
    // Expects i below total(), which both callers check first. With prefix "N,", 10 fill bytes and
    // suffix "25", index 11 is the last fill byte and index 12 is the '2'.
    char at(std::size_t i) const {
        if (i < m_prefix.size()) return m_prefix[i];
        if (i < m_prefix.size() + m_count) return m_fill;
        return m_suffix[i - m_prefix.size() - m_count];
    }

    std::string m_prefix;
    char m_fill;
    std::size_t m_count;
    std::string m_suffix;
};

// Prefix, a hole of `count` NULs as a sparse file has, then suffix: where
// the next stored byte is, it tells.
class HoleSource final : public PatternSource {
public:
    // The prefix is copied, not moved, since its size is still needed for the hole's bounds. The
    // hole is the half-open range from m_hole_start to m_hole_end: for prefix "A,1\r\n" and 100
    // NULs, from 5 up to but not including 105.
    HoleSource(std::string prefix, std::size_t count, std::string suffix)
        : PatternSource(prefix, '\0', count, suffix), m_hole_start(prefix.size()), m_hole_end(prefix.size() + count) {}

    // Moves the main reading position, so the next read starts at the returned offset. The offset
    // asked about must be the current position; otherwise bytes would be dropped or served twice.
    std::uint64_t skip_hole(std::uint64_t offset) override {
        EXPECT_EQ(offset, m_pos) << "asked where the reading is not";
        m_pos = static_cast<std::size_t>(next_stored(offset));
        return m_pos;
    }
    // A pure question that moves nothing, for use while a name is read again. An offset outside
    // the hole is its own answer, and the hole's end is already outside.
    std::uint64_t next_stored(std::uint64_t offset) override {
        return offset >= m_hole_start && offset < m_hole_end ? m_hole_end : offset;
    }

private:
    std::size_t m_hole_start;
    std::size_t m_hole_end;
};

struct Expected {
    // The name as it stands after reading: trimmed, underscores turned to spaces, and cut to 184
    // bytes.
    std::string name;
    float level;
};

struct Case {
    std::string label;
    std::string input;
    ListVerdict verdict;
    std::vector<Expected> entries;
    // Counted from 1; 0 stands for a list that was not refused.
    std::size_t refused_entry = 0;
};

// The refused entry keeps its default of 0, which expect_list then requires of the result too.
Case ok(std::string label, std::string input, std::vector<Expected> entries) {
    return {std::move(label), std::move(input), ListVerdict::Complete, std::move(entries)};
}

// A list refused at `entry`; the entries before it are kept, and checked
// when `kept` names them.
Case refused(std::string label, std::string input, std::size_t entry, std::vector<Expected> kept = {}) {
    // The entry number comes last because the braces fill Case in the order of its fields.
    return {std::move(label), std::move(input), ListVerdict::Refused, std::move(kept), entry};
}

// A single entry "N,<level text>" that must read as `value`.
Case level(std::string text, float value) {
    // The text goes into the list unchanged, so it must hold no comma, space or line end that
    // would end the number early, unless that is what the case is about.
    return ok("level " + text, "N," + text + "\r\n", {{"N", value}});
}

// A single entry "N,<level text>" that must be refused.
Case bad_level(std::string text) { return refused("bad level " + text, "N," + text + "\r\n", 1); }

// Gives "USER_1,1", "USER_2,2" and so on, each with a CR LF. Name and level both carry the number,
// so a lost or swapped entry shows up.
std::string numbered_entries(std::size_t count) {
    std::string out;
    for (std::size_t i = 1; i <= count; ++i) out += "USER_" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    return out;
}

// The counterpart of numbered_entries: the names have a space where the list has an underscore.
// Pass 300 even for longer lists, as the reader keeps no more.
std::vector<Expected> numbered_expected(std::size_t count) {
    std::vector<Expected> out;
    for (std::size_t i = 1; i <= count; ++i) out.push_back({"USER " + std::to_string(i), static_cast<float>(i)});
    return out;
}

// The float after 1 is 1 + 2^-23, so the midpoint between the two is 1 + 2^-24.
float next_above_one() { return std::nextafter(1.0f, 2.0f); }

// The list as read whole from `source`; a failure of the reading fails the test.
std::unique_ptr<ChangeList> read_list(ByteSource& source, ChangeListHooks* hooks = nullptr) {
    // The hooks may be null.
    auto list = std::make_unique<ChangeList>();
    auto read = read_change_list(source, *list, hooks);
    // EXPECT rather than ASSERT, because an ASSERT can only return from a void function. After a
    // failure the caller still gets the list, with whatever was read so far.
    EXPECT_FALSE(read.failed()) << read.failure().text().view();
    return list;
}

// An entry's whole name, a long one read again from the list's bytes.
std::string name_of(const ChangeEntry& entry, RereadSource& source) {
    // The buffer has the size of the longest name the reader keeps, and only the returned length
    // of it is filled; the rest must not be compared.
    std::array<std::uint8_t, max_kept_name_bytes> name;
    auto length = entry_name(entry, source, name);
    EXPECT_FALSE(length.failed());
    return length.failed() ? std::string() : std::string(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length.value()));
}

std::vector<Case> reading_cases() {
    // A tie between 1 and the next float, which goes to the even one, 1. One more nonzero digit
    // must round it up, but a double cannot hold 1e-33 on top of it: going through double would
    // lose the digit, see a tie and give 1.
    const std::string halfway_above_one = "1.000000059604644775390625";  // exactly 1 + 2^-24
    // Two spellings here matter. Literals are split after \x1A or \0 where the next character
    // would otherwise be taken into the escape, as in "\x1A" "B". Inputs with NULs inside need the
    // s suffix, or the string would end at the first NUL.
    return {
        ok("example list", "SAMPLE_USER,25\r\nSECOND_USER, 0\r\n", {{"SAMPLE USER", 25}, {"SECOND USER", 0}}),
        ok("entry spread over lines", "A\r\n7\r\nB\r\n8", {{"A", 7}, {"B", 8}}),
        ok("empty file", "", {}),

        // End of file: physical end or first Ctrl-Z.
        ok("ctrl-z ends the file", "A,25\x1A" "B,3\r\n", {{"A", 25}}),
        ok("ctrl-z ends a number", "A,2\x1A" "5", {{"A", 2}}),
        ok("ctrl-z ends a quoted name", "\"A\x1A" "B\",5", {}),

        // Line ends, the LF mend, NULs.
        ok("CRLF", "A\r\n5", {{"A", 5}}),
        ok("CR alone", "A\r5", {{"A", 5}}),
        ok("LF alone", "A\n5", {{"A", 5}}),
        ok("LFCR", "A\n\r5", {{"A", 5}}),
        refused("CR CR is two line ends", "A\r\r5", 1),
        refused("LF LF is two line ends", "A\n\n5", 1),
        refused("LFCR then LF is two line ends", "A\n\r\n5", 1),
        ok("NULs ignored everywhere", "\0A\0B,\0" "2\r\0\n\"C\0D\",3"s, {{"AB", 2}, {"CD", 3}}),

        // Start of an item.
        ok("spaces before items", "   A,   7\r\n   ", {{"A", 7}}),
        ok("name without level is no entry", "A,1\r\nB", {{"A", 1}}),
        ok("name and comma without level is no entry", "A,1\r\nB,  ", {{"A", 1}}),

        // Unquoted names.
        ok("unquoted trimming", "\t \tA\"B\" C \t  ,5", {{"A\"B\" C \t", 5}}),
        ok("empty line is an empty name", "\r\n5", {{"", 5}}),
        ok("leading comma is an empty name", ",5", {{"", 5}}),

        // Quoted names.
        ok("quoted keeps commas and spaces", "\"SMITH, JOHN  \"  ,  5", {{"SMITH, JOHN  ", 5}}),
        ok("quoted keeps CR and LF", "\"A\r\nB\nC\",5", {{"A\r\nB\nC", 5}}),
        ok("after quote a line end is consumed", "\"AB\"  \r\n5", {{"AB", 5}}),
        ok("after quote another char starts the next item", "\"AB\"5\r\n\"CD\" 6", {{"AB", 5}, {"CD", 6}}),
        ok("unterminated quote runs to end of file", "\"AB", {}),

        // Number items.
        ok("number ended by space then comma", "A,25 ,B,3", {{"A", 25}, {"B", 3}}),
        ok("number ended by space then line end", "A,25  \r\nB,3", {{"A", 25}, {"B", 3}}),
        ok("number ended by space then another item", "A,25 B,3", {{"A", 25}, {"B", 3}}),
        refused("space splits a number", "A,2 5,B,3", 2),
        ok("quote has no meaning in a number", "A,5\"x\",B,3", {{"A", 5}, {"B", 3}}),

        // Number values.
        level("25abc", 25),
        level("12abc", 12),
        level("0x10", 0),
        level("\t2\t5", 25),
        level("+7", 7),
        level("+5", 5),
        level("025", 25),
        level("5;6", 5),
        level("-0", -0.0f),
        level("1.2.3", 1.2f),
        level(".5", 0.5f),
        level("5.", 5),
        level("1E2", 100),
        level("1e3", 1000),
        level("1d2", 100),
        level("1D2", 100),
        level("25D-1", 2.5f),
        level("1e", 1),
        level("1E", 1),
        level("1E+", 1),
        level("1e\t2", 100),
        level("1e-50", 0),
        level("0e99999999999999999999", 0),
        level("65535", 65535),
        level("300.6", 300.6f),
        level("&H1G", 1),
        level("&hff", 255),
        level("&H10", 16),
        level("&H7FFF", 32767),
        level("&H00000000000000000000001", 1),
        level("&O17", 15),
        level("&o17", 15),
        level("&17", 15),
        // Correct rounding to single, no detour through double.
        level(halfway_above_one + "000000001", next_above_one()),
        level(halfway_above_one + std::string(300, '0') + "1", next_above_one()),
        level(halfway_above_one + std::string(300, '0'), 1.0f),
        // Long digit runs still place the decimal point right.
        level("0." + std::string(1000, '0') + "1e1003", 100),
        level("1" + std::string(300, '0') + "e-298", 100),

        // Unusable levels.
        refused("empty level before line end", "A,\r\n", 1),
        refused("empty level before comma", "A,,5", 1),
        bad_level("\"5\""),
        bad_level("&H"),
        bad_level("&O"),
        bad_level("&"),
        bad_level("&8"),
        bad_level("+"),
        bad_level("."),
        bad_level("-"),
        bad_level("e5"),
        bad_level("abc"),
        bad_level("-&H10"),
        bad_level("-1"),
        bad_level("-0.4"),
        bad_level("&H8000"),
        bad_level("&HFFFF"),
        bad_level("&177777"),
        bad_level("&H10000"),
        bad_level("&200000"),
        bad_level("&H" + std::string(100, 'F')),
        bad_level("65536"),
        bad_level("255.5"),
        bad_level("511.5"),
        bad_level("1e39"),
        bad_level("1" + std::string(60, '0')),
        refused("refusal keeps the entries before it", "A,1\r\nB,2\r\nC,x\r\nD,4", 3, {{"A", 1}, {"B", 2}}),

        // Names are normalised after reading.
        ok("underscores become spaces", "A__B,1\r\n\"_X_\",2", {{"A  B", 1}, {" X ", 2}}),

        // Long names: only the first 184 bytes are known (one more than any
        // record's name), trimming still right.
        ok("long name capped", std::string(300, 'A') + ",1", {{std::string(184, 'A'), 1}}),
        ok("long quoted name capped", "\"" + std::string(300, 'Q') + "\",1", {{std::string(184, 'Q'), 1}}),
        ok("long run of trailing spaces", "A" + std::string(1000, ' ') + ",1", {{"A", 1}}),
        ok("inner spaces kept up to the cap", std::string(180, 'A') + std::string(10, ' ') + "B,1",
           {{std::string(180, 'A') + std::string(4, ' '), 1}}),
        ok("long names after NULs and spaces read again right",
           "  \0X"s + std::string(60, '_') + "Y\0,1\r\n \""s + std::string(50, 'Z') + "_\0\",2"s,
           {{"X" + std::string(60, ' ') + "Y", 1}, {std::string(50, 'Z') + " ", 2}}),

        // The 300-entry limit.
        ok("300 entries", numbered_entries(300), numbered_expected(300)),
        {"301 entries", numbered_entries(301), ListVerdict::MoreThanMax, numbered_expected(300)},
        {"301st entry is not checked", numbered_entries(300) + "X,-5", ListVerdict::MoreThanMax,
         numbered_expected(300)},
        ok("name alone after 300", numbered_entries(300) + "X", numbered_expected(300)),
        ok("name and comma after 300", numbered_entries(300) + "X,", numbered_expected(300)),
        refused("refused at entry 300", numbered_entries(299) + "X,-1", 300),
    };
}

void expect_list(const ChangeList& got, RereadSource& source, const Case& c) {
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(got.refused_entry, c.refused_entry);
    if (c.verdict == ListVerdict::Refused) {
        // The entries before the refused one must all be there, even when the case does not name
        // them: a refusal at entry 300 requires 299 entries.
        EXPECT_EQ(got.entries.size(), c.refused_entry - 1);
        // No names given means that the count was the whole check; without this return the size
        // comparison below would fail for such cases.
        if (c.entries.empty()) return;
    }
    // Must stop here on a difference, since the loop indexes both lists. It leaves only this
    // function; the calling test goes on with its next case.
    ASSERT_EQ(got.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        EXPECT_EQ(name_of(got.entries[i], source), c.entries[i].name);
        // Bitwise float identity: rounding and the sign of zero both matter.
        EXPECT_EQ(std::signbit(got.entries[i].new_security), std::signbit(c.entries[i].level));
        // Compared without tolerance, so 1 and 1 + 2^-23 count as different. This alone would take
        // -0 and 0 as equal, hence the sign check before it.
        EXPECT_EQ(got.entries[i].new_security, c.entries[i].level);
    }
}

TEST(ChangeListReader, ReadsEachRuleOfTheFormat) {
    for (const Case& c : reading_cases()) {
        SCOPED_TRACE(c.label);
        StringSource source(c.input);
        // The temporary list lives until the end of this full expression, so the reference passed
        // on stays valid during the check.
        expect_list(*read_list(source), source, c);
    }
}

// Reads the same bytes whole and then in small pieces; the whole reading is first checked by
// itself so that the two cannot merely agree on a wrong result.
TEST(ChangeListReader, ChunkingOfTheSourceDoesNotChangeTheResult) {
    // One long input whose items straddle the reader's internal buffer edges.
    std::string input;
    // Each round adds two entries, so 150 rounds give exactly 300. For i = 149 the first level is
    // 149.5e1 = 1495, and the second is &H149, the decimal digits read as hexadecimal, which is
    // 329.
    for (int i = 0; i < 150; ++i) {
        // The quoted name holds a comma and a line end, the LF CR after it is consumed as its
        // separator, and the NUL before the CR that ends the level is ignored.
        input += "\"QUOTED,\r\nNAME_" + std::to_string(i) + "\"  \n\r" + std::to_string(i) + ".5e1\0\r"s;
        // The blanks after the plain name grow with i, so the items drift against chunk and buffer
        // borders from round to round.
        input += std::string(37, ' ') + "PLAIN " + std::to_string(i) + std::string(i, ' ') + "\n&H" +
                 std::to_string(i) + " ,";
    }
    // A 301st name with its level turns the verdict into MoreThanMax; a name alone would leave the
    // list Complete.
    input += "LAST,1\x1A" "ignored";
    StringSource whole_source(input);
    const auto whole_memory = read_list(whole_source);
    const ChangeList& whole = *whole_memory;
    ASSERT_EQ(whole.verdict, ListVerdict::MoreThanMax);
    ASSERT_EQ(whole.entries.size(), 300u);
    // Index 298 is the quoted entry of the last round and 299 the plain one.
    EXPECT_EQ(name_of(whole.entries[298], whole_source), "QUOTED,\r\nNAME 149");
    EXPECT_EQ(whole.entries[298].new_security, 1495);
    EXPECT_EQ(name_of(whole.entries[299], whole_source), "PLAIN 149");
    EXPECT_EQ(whole.entries[299].new_security, 0x149);

    // With chunk 1 each CR LF pair, escape prefix such as &H and quote is split between pulls;
    // 4095 and 4097 put the borders one byte to either side of a multiple of 4096.
    for (std::size_t chunk : {1u, 2u, 7u, 4095u, 4097u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        StringSource source(input, chunk);
        const auto got_memory = read_list(source);
        const ChangeList& got = *got_memory;
        EXPECT_EQ(got.verdict, whole.verdict);
        ASSERT_EQ(got.entries.size(), whole.entries.size());
        for (std::size_t i = 0; i < got.entries.size(); ++i) {
            // Each list's names go through its own source, whose read_at keeps to the same chunk,
            // so names read again also arrive in short pieces.
            EXPECT_EQ(name_of(got.entries[i], source), name_of(whole.entries[i], whole_source));
            EXPECT_EQ(got.entries[i].new_security, whole.entries[i].new_security);
        }
    }
}

TEST(ChangeListReader, HugeItemsAreStreamed) {
    // One MiB of a single repeated byte inside one item.
    constexpr std::size_t huge = 1u << 20;
    struct HugeCase {
        const char* label;
        PatternSource source;
        std::optional<Expected> entry;  // nullopt: refused at entry 1
    };
    // The sources are built in place from their four arguments. The zeros before "25" change
    // nothing, those between "3." and "1" leave a fraction too small to move a float from 3, and
    // those after "1" make a number far above 65535, hence the refusal.
    HugeCase cases[] = {
        {"huge unquoted name", {"", 'A', huge, ",7"}, Expected{std::string(184, 'A'), 7}},
        {"huge quoted name", {"\"", 'B', huge, "\",7"}, Expected{std::string(184, 'B'), 7}},
        {"huge trailing spaces", {"C", ' ', huge, ",7"}, Expected{"C", 7}},
        {"huge leading zeros", {"N,", '0', huge, "25"}, Expected{"N", 25}},
        {"huge fraction zeros", {"N,3.", '0', huge, "1"}, Expected{"N", 3}},
        {"huge ignored tail", {"N,25", 'x', huge, ""}, Expected{"N", 25}},
        {"huge integer", {"N,1", '0', huge, ""}, std::nullopt},
    };
    // Not const, because reading moves the source's position.
    for (HugeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got_memory = read_list(c.source);
        const ChangeList& got = *got_memory;
        if (!c.entry) {
            EXPECT_EQ(got.verdict, ListVerdict::Refused);
            EXPECT_EQ(got.refused_entry, 1u);
            continue;
        }
        ASSERT_EQ(got.entries.size(), 1u);
        EXPECT_EQ(name_of(got.entries[0], c.source), c.entry->name);
        EXPECT_EQ(got.entries[0].new_security, c.entry->level);
    }
}

// A hole in a sparse list reads as NULs, which are skipped: the reader goes
// past it instead of reading it, whether it reads the list or a long name
// again, and everything after it keeps its place.
TEST(ChangeListReader, HolesOfASparseListAreSkippedNotRead) {
    // 64 MiB of NULs, too much to pass through in the few reads allowed below.
    constexpr std::size_t hole = 64u << 20;
    // The two halves make a name of 60 bytes with the hole between them, so reading it again has
    // to cross the hole as well.
    const std::string long_start(30, 'N'), long_end(30, 'M');
    struct HoleCase {
        const char* label;
        HoleSource source;
        std::vector<Expected> entries;
    };
    // The entries after the hole show that the reading resumes at the right byte: a position off
    // by one would damage the name "B" or the second half of the long name.
    HoleCase cases[] = {
        {"an entry on each side", {"A,1\r\n", hole, "B,2\r\n"}, {{"A", 1}, {"B", 2}}},
        {"a long name across it", {"C,3\r\n\"" + long_start, hole, long_end + "\",4\r\nD,5"},
            {{"C", 3}, {long_start + long_end, 4}, {"D", 5}}},
        {"nothing after it", {"E,6\r\n", hole, ""}, {{"E", 6}}},
    };
    for (HoleCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = read_list(c.source);
        ASSERT_EQ(got->entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(name_of(got->entries[i], c.source), c.entries[i].name) << i;
            EXPECT_EQ(got->entries[i].new_security, c.entries[i].level) << i;
        }
        // Checked after the names were read again, so those reads count too. To cover 64 MiB in
        // fewer than 20 reads, each would have to bring more than 3 MiB.
        EXPECT_LT(c.source.reads, 20u) << "the hole was read";
    }
}

// What the reader notes for the operator's warnings; the entries themselves
// are read as the format defines (ReadsEachRuleOfTheFormat).
TEST(ChangeListReader, NotesWhatWasReadOtherwiseThanWritten) {
    // Only the first case is kept with its text; later ones just raise the count. All zero and
    // empty means that nothing was noted.
    struct Note {
        std::size_t first_entry = 0;
        std::size_t count = 0;
        std::string text;
    };
    struct NoteCase {
        std::string input;
        Note ignored_text;
        Note fractions;
        std::string left_out;  // the last name without a level
        // True only for a file of no bytes. One that starts with Ctrl-Z or holds just a line end
        // gives no entries either, but is not empty.
        bool file_empty = false;
    };
    // In the row with 5, .5, 0.4 and 2.5x, the fractions are entries 2 and 3, and 2.5x is noted
    // only for its ignored text; 25.0 in the row before is no fraction. In "A,1,000" the second
    // comma ends the level 1, so "000" becomes a name without a level.
    const NoteCase cases[] = {
        {"A,1\r\nB,2\r\n", {}, {}, ""},
        {"A,0x10\r\n", {1, 1, "0x10"}, {}, ""},
        {"A,1\r\nB,12abc\r\nC,1e\r\nD,2E+\r\nE,&H1G", {2, 4, "12abc"}, {}, ""},
        {"A,1.2.3\r\n", {1, 1, "1.2.3"}, {}, ""},
        {"A,\t2\t5\r\nB,1E2\r\nC,&HFF\r\nD,25.0", {}, {}, ""},
        {"A,5\r\nB,.5\r\nC,0.4\r\nD,2.5x", {4, 1, "2.5x"}, {2, 2, ".5"}, ""},
        {"A,1,000\r\n", {}, {}, "000"},
        {"A_B 60\r\n", {}, {}, "A B 60"},
        {"A,5 5\r\n", {}, {}, "5"},
        {"A,60 ; comment", {}, {}, "; comment"},
        {"A,1\r\n\"B", {}, {}, "B"},
        // A blank last line is no name worth telling.
        {"A,1\r\n\r\n", {}, {}, ""},
        {"\r\n", {}, {}, ""},
        {"\x1A" "A,1", {}, {}, ""},
        {"", {}, {}, "", true},
        // A level is noted from its first bytes, however long the item.
        {"A,1" + std::string(100, 'x'), {1, 1, "1" + std::string(max_kept_level_bytes - 1, 'x')}, {}, ""},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.input);
        StringSource source(c.input);
        const auto got = read_list(source);
        // Pairs what was got with what is wanted, so both kinds of note go through the same
        // checks.
        const std::pair<const LevelNote*, const Note*> notes[] = {{&got->ignored_text, &c.ignored_text},
                                                                  {&got->fractions, &c.fractions}};
        for (auto [got_note, want] : notes) {
            EXPECT_EQ(got_note->first_entry, want->first_entry);
            EXPECT_EQ(got_note->count, want->count);
            EXPECT_EQ(got_note->level.text(), want->text);
        }
        // A length of 0 means that no name was left out, and then there is nothing to look up in
        // the source.
        EXPECT_EQ(got->left_out.name_length == 0 ? "" : name_of(got->left_out, source), c.left_out);
        EXPECT_EQ(got->file_empty, c.file_empty);
    }
    // The noted value is the entry's, and a refused list notes its level alone.
    StringSource with_text("A,3\r\nB,7.25kg\r\n");
    // The level is read up to the ignored text, so the note holds the number that was really taken
    // from "7.25kg".
    EXPECT_EQ(read_list(with_text)->ignored_text.value, 7.25f);
    StringSource refusal("A,5x\r\nB,-1\r\n");
    const auto refused_list = read_list(refusal);
    EXPECT_EQ(refused_list->refused_level(), "-1");
}

// What the operator is told of a refused entry: where it starts, its name
// (empty when a blank line or a stray comma shifted the pairs) and its level.
TEST(ChangeListReader, RefusedEntryIsFoundByItsLineAndName) {
    struct RefusalCase {
        std::string input;
        // Counts pairs, not lines: blank lines and line ends inside quotes make the two differ.
        std::size_t entry;
        std::uint64_t line;
        std::string name;
        std::string level;
    };
    const RefusalCase cases[] = {
        {"A,x", 1, 1, "A", "x"},
        {"A,1\r\nB,2\r\n\r\nHelga_Garcia,25\r\n", 3, 3, "", "Helga_Garcia"},
        {"\r\nA,1\r\n", 1, 1, "", "A"},
        // The empty name after a stray comma starts on the line of the comma.
        {"A,1,\r\nB,2\r\n", 2, 1, "", "B"},
        {"A,,1\r\nB,2\r\n", 1, 1, "A", ""},
        // Line ends as the reader takes them: CR CR is two, LF CR one, a NUL
        // inside CR LF nothing, a quoted line end one.
        {"A,1\r\rB,2", 2, 2, "", "B"},
        {"A,1\n\rB,2\n\rC,x", 3, 3, "C", "x"},
        {"A,1\r\0\nB,x"s, 2, 2, "B", "x"},
        {"\"X\r\nY\",1\nZ,q", 2, 3, "Z", "q"},
        {"  A_B  , \"5\"", 1, 1, "A B", "\"5\""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.input);
        // One byte at a time splits each CR LF and LF CR pair between pulls, where a line count is
        // easily one too high.
        for (std::size_t chunk : {1u, 4096u}) {
            StringSource source(c.input, chunk);
            const auto got = read_list(source);
            ASSERT_EQ(got->verdict, ListVerdict::Refused);
            EXPECT_EQ(got->refused_entry, c.entry);
            EXPECT_EQ(name_of(got->refused, source), c.name);
            EXPECT_EQ(got->refused_level(), c.level);
            EXPECT_EQ(got->refused_line, c.line);
        }
    }
}

// Serves its first chunk (if any), then fails on the next pull.
class FailingSource : public ByteSource {
public:
    explicit FailingSource(std::optional<std::string> first_chunk) : m_chunk(std::move(first_chunk)) {}
    // Never reports an end: after the chunk comes the failure, so a reading can succeed only by
    // stopping of its own accord.
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (!m_chunk) return platform::Failure(platform::ErrorNumber::DeviceIo, "disk went away");
        // The chunk goes out in a single pull and is then dropped, so it must fit the reader's
        // buffer.
        const std::size_t n = std::min(buffer.size(), m_chunk->size());
        std::memcpy(buffer.data(), m_chunk->data(), n);
        m_chunk.reset();
        return n;
    }

private:
    std::optional<std::string> m_chunk;
};

TEST(ChangeListReader, SourceFailurePropagatesUntouched) {
    // The failure meets the reader in different states: before the first byte, waiting for a
    // level, inside a quoted name, and after a CR that an LF may still follow.
    const std::optional<std::string> first_chunks[] = {std::nullopt, "A,1\r\nB,", "A,1\r\n\"B", "A,1\r"};
    for (const auto& chunk : first_chunks) {
        SCOPED_TRACE(chunk.value_or("(fails at once)"));
        FailingSource source(chunk);
        auto list = std::make_unique<ChangeList>();
        // Called directly, as read_list would fail the test on the very failure wanted here.
        auto read = read_change_list(source, *list);
        ASSERT_TRUE(read.failed());
        EXPECT_EQ(read.failure().number(), platform::ErrorNumber::DeviceIo);
        EXPECT_EQ(read.failure().text().view(), "disk went away");
    }
}

TEST(ChangeListReader, StopsPullingAtCtrlZ) {
    // Nothing after the chunk holding the Ctrl-Z may be requested: the failing
    // pull would fail the reading.
    FailingSource source("A,1\r\nB,2\x1A" "C,3");
    const auto got_memory = read_list(source);
    const ChangeList& got = *got_memory;
    EXPECT_EQ(got.verdict, ListVerdict::Complete);
    // The Ctrl-Z also ends the number 2, so B is a whole entry.
    EXPECT_EQ(got.entries.size(), 2u);
}

// Hooks that call the test's functions.
template <typename Start, typename Read>
struct CallingHooks final : ChangeListHooks {
    // The template arguments are deduced from the two lambdas. These capture the test's variables
    // by reference, so the hooks must not outlive them.
    CallingHooks(Start start, Read read) : start(start), read(read) {}
    // The lambda returns nothing; the hook itself reports success so that the reading goes on.
    platform::Result<void> on_entry_start(std::size_t k) override {
        start(k);
        return {};
    }
    void on_entry_read(std::size_t k, const LevelItem& level) override { read(k, level); }
    Start start;
    Read read;
};

TEST(ChangeListReader, HooksFollowTheEntries) {
    struct HookCase {
        std::string input;
        std::vector<std::string> events;
    };
    // A start is announced before the reader knows whether an entry follows: two entries give
    // "start 3" and an empty list gives "start 1". A refused entry has a start but no read. The
    // "!" marks a level with ignored text.
    const HookCase cases[] = {
        {"A,1\r\nB,2x", {"start 1", "read 1 1", "start 2", "read 2 2x!", "start 3"}},
        {"A,1\r\nB,x\r\nC,3", {"start 1", "read 1 1", "start 2"}},
        {"", {"start 1"}},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> events;
        CallingHooks hooks([&](std::size_t k) { events.push_back("start " + std::to_string(k)); },
                           [&](std::size_t k, const LevelItem& level) {
                               events.push_back("read " + std::to_string(k) + " " + std::string(level.text()) +
                                                (level.text_ignored ? "!" : ""));
                           });
        StringSource source(c.input);
        read_list(source, &hooks);
        EXPECT_EQ(events, c.events);
    }

    // No hook fires for the peeked entry beyond the limit.
    std::size_t starts = 0;
    std::size_t last_read = 0;
    // Counts the starts but keeps the last number of the reads, so the two checks below cover both
    // hooks.
    CallingHooks hooks([&](std::size_t) { ++starts; }, [&](std::size_t k, const LevelItem&) { last_read = k; });
    StringSource source(numbered_entries(301));
    EXPECT_EQ(read_list(source, &hooks)->verdict, ListVerdict::MoreThanMax);
    EXPECT_EQ(starts, 300u);
    EXPECT_EQ(last_read, 300u);
}

TEST(SecurityBytes, SplitsAndRoundsHalfToEven) {
    struct BytesCase {
        float value;
        // The low byte first, then the high one; nullopt where the level cannot be used.
        std::optional<std::pair<int, int>> low_high;
    };
    // 300.6 rounds to 301 = 45 + 1 * 256. 255.5 and 511.5 are refused because rounding carries
    // them to 256 and 512, into the next high byte, although 256 itself is fine. Below zero even
    // the smallest value is refused, but -0 counts as 0.
    const BytesCase cases[] = {
        {65535, {{255, 255}}},
        {65535.4f, {{255, 255}}},
        {256, {{0, 1}}},
        {0.4f, {{0, 0}}},
        {0.5f, {{0, 0}}},
        {1.5f, {{2, 0}}},
        {300.6f, {{45, 1}}},
        {100.5f, {{100, 0}}},
        {101.5f, {{102, 0}}},
        {-0.0f, {{0, 0}}},
        {std::numeric_limits<float>::denorm_min(), {{0, 0}}},
        {255.5f, std::nullopt},
        {511.5f, std::nullopt},
        {65535.5f, std::nullopt},
        {65536, std::nullopt},
        {-1, std::nullopt},
        {-std::numeric_limits<float>::denorm_min(), std::nullopt},
        {std::numeric_limits<float>::max(), std::nullopt},
        {std::numeric_limits<float>::infinity(), std::nullopt},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.value);
        const auto got = security_bytes(c.value);
        // Stops on a difference, so that the optional looked into below is filled whenever the
        // result is.
        ASSERT_EQ(got.has_value(), c.low_high.has_value());
        if (got) {
            EXPECT_EQ(got->low, c.low_high->first);
            EXPECT_EQ(got->high, c.low_high->second);
        }
    }
}

TEST(SecurityBytes, EveryHalfwayLevelGoesToTheEvenNeighbourAsTheHostRoundsIt) {
    // Each k + 0.5 below 65535.5 is exact in a float; the host's nearbyint
    // rounds ties to even.
    int failures = 0;
    // Ends at 65534.5, which goes down to 65534; 65535.5 would leave the range and has its own row
    // in the table above.
    for (int k = 0; k < 65535; ++k) {
        const float level = static_cast<float>(k) + 0.5f;
        const auto expected = static_cast<int>(std::nearbyint(static_cast<double>(level)));
        const auto got = security_bytes(level);
        // The first branch picks ties that round up into a new high byte and must be refused. For
        // k = 255 the result 256 has high byte 1 against 0. For k = 256 the tie goes down to 256,
        // whose high byte is the same as k's, so the bytes 0 and 1 are expected.
        const bool right = (expected % 256 == 0 && expected / 256 > k / 256)
                               ? !got.has_value()
                               : got.has_value() && got->low + 256 * got->high == expected;
        // Each wrong level is counted but only the first ten are printed, so a broken rounding
        // does not flood the output; the count is checked after the loop.
        if (!right && ++failures <= 10) ADD_FAILURE() << "level " << level;
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kavusers

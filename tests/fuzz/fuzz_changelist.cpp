// Fuzz target for the change-list reader. Besides crashes, it checks that the
// reader pulls its source in bounded steps, that the result does not depend on
// how the source splits the bytes, and that every kept entry obeys the contract.

#include "kavusers/changelist.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace {

using namespace kavusers;

// The message goes to stderr before the abort, which libFuzzer takes as a crash, so the input that
// broke a rule is kept together with the reason.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_changelist: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Serves the input in chunks whose sizes follow a small generator, and
// polices how the reader pulls: never with an empty buffer, never after the
// end was reported, never after the chunk holding the first Ctrl-Z.
class PolicedSource : public ByteSource, public RereadSource {
public:
    // The span does not copy the input, so the bytes must outlive the source. With the default
    // fail_at no failure is injected, since m_pos never gets that far.
    PolicedSource(std::span<const std::uint8_t> data, std::uint32_t seed, std::size_t max_chunk,
                  std::size_t fail_at = SIZE_MAX)
        : m_data(data), m_state(seed | 1u), m_max_chunk(max_chunk), m_fail_at(fail_at) {
        const auto ctrl_z = std::find(data.begin(), data.end(), std::uint8_t{0x1A});
        // One past the first Ctrl-Z: for the bytes A, 0x1A, B it is 2, so once a chunk has brought
        // m_pos to 2 or 3 the next pull fails the check in read.
        m_ctrl_z_end = ctrl_z == data.end() ? SIZE_MAX : static_cast<std::size_t>(ctrl_z - data.begin()) + 1;
    }

    // Reading by offset leaves m_pos, m_calls and m_ended alone, so names can be read again after
    // the list without upsetting the checks on the pulls. An offset past the end is clamped and
    // yields 0 bytes.
    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        const std::size_t at = offset < m_data.size() ? static_cast<std::size_t>(offset) : m_data.size();
        const std::size_t n = std::min(buffer.size(), m_data.size() - at);
        std::memcpy(buffer.data(), m_data.data() + at, n);
        return n;
    }

    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        check(!buffer.empty(), "pulled with an empty buffer");
        check(!m_ended, "pulled again after end of file");
        check(m_pos < m_ctrl_z_end, "pulled past the Ctrl-Z");
        ++m_calls;
        // Until the data runs out a pull yields at least one byte, and one more pull may learn of
        // the end: 3 bytes served singly take at most 4 calls.
        check(m_calls <= m_data.size() + 1, "more pulls than bytes");
        // Tested before the chunk is cut, so a chunk may run across m_fail_at and the failure then
        // strikes at the next pull.
        if (m_pos >= m_fail_at) return platform::Failure(platform::ErrorNumber::DeviceIo, "injected");
        m_state = m_state * 1103515245u + 12345u;
        // The upper 16 bits are used because the low bits of such a generator repeat quickly. A
        // maximum of 1 gives chunks of 1 byte, 61 gives 1 to 61, and SIZE_MAX leaves the value as
        // it is, so 1 to 65536.
        std::size_t n = 1 + (m_state >> 16) % m_max_chunk;
        n = std::min({n, buffer.size(), m_data.size() - m_pos});
        std::memcpy(buffer.data(), m_data.data() + m_pos, n);
        m_pos += n;
        // The buffer is not empty and the wanted size is at least 1, so n is 0 only when no data
        // is left.
        m_ended = n == 0;
        return n;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::uint32_t m_state;
    std::size_t m_max_chunk;
    std::size_t m_fail_at;
    std::size_t m_ctrl_z_end;
    std::size_t m_pos = 0;
    std::size_t m_calls = 0;
    bool m_ended = false;
};

// Hooks that check their own order against the result.
struct OrderHooks final : ChangeListHooks {
    platform::Result<void> on_entry_start(std::size_t k) override {
        // Starts and reads must alternate, counted from 1: after start 3 only read 3 is accepted,
        // and only then start 4. A last start without its read is what a refused entry leaves
        // behind.
        check(k == last_start + 1 && last_read == last_start, "entry start out of order");
        check(k <= max_change_entries, "entry start beyond the limit");
        last_start = k;
        return {};
    }
    void on_entry_read(std::size_t k, const LevelItem& level) override {
        check(k == last_start && k == last_read + 1, "entry read out of order");
        check(level.length <= max_kept_level_bytes, "level item beyond its room");
        last_read = k;
    }
    std::size_t last_start = 0;
    std::size_t last_read = 0;
};

// An entry's whole name, a long one read again.
std::string name_of(const ChangeEntry& entry, RereadSource& source) {
    // The source must hold the same bytes the entry was read from, as the name fetched here is
    // held against the length and hash stored in the entry.
    std::array<std::uint8_t, max_kept_name_bytes> name;
    auto length = entry_name(entry, source, name);
    check(!length.failed(), "reading a name again failed");
    check(length.value() == entry.name_length, "name read again differs in length");
    check(name_hash(std::span<const std::uint8_t>(name.data(), length.value())) == entry.name_hash,
          "name read again differs in hash");
    return std::string(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length.value()));
}

// Reads with hooks that check their own order against the result.
std::unique_ptr<ChangeList> read_checked(PolicedSource& source, std::size_t size) {
    // Runs one whole read and aborts on any broken rule, so a caller gets only a list that passed.
    // The source stays usable for reading names again.
    OrderHooks hooks;
    auto list_memory = std::make_unique<ChangeList>();
    auto& list = *list_memory;
    check(!read_change_list(source, list, &hooks).failed(), "reading failed");
    const std::size_t last_start = hooks.last_start;
    const std::size_t last_read = hooks.last_read;

    check(list.entries.size() <= max_change_entries, "too many entries");
    if (list.verdict == ListVerdict::Refused) {
        // A refusal at entry 3 must leave 2 entries, with start 3 and read 2 the last hooks
        // called.
        check(list.entries.size() == list.refused_entry - 1, "refused list lost the entries before the refusal");
        // A file of size bytes has at most size line breaks, hence at most size + 1 lines.
        check(list.refused_line >= 1 && list.refused_line <= size + 1, "refused entry's line out of the file");
        check(list.refused_entry >= 1 && list.refused_entry <= max_change_entries, "bad refused entry");
        check(list.refused_entry == last_start && last_read == last_start - 1, "hooks disagree with refusal");
    } else {
        check(list.refused_entry == 0, "refused entry set on accepted list");
        check(last_read == list.entries.size(), "hooks disagree with entry count");
    }
    if (list.verdict == ListVerdict::MoreThanMax) check(list.entries.size() == max_change_entries, "cut too early");
    // The notes speak of the entries kept only, the first of them by its
    // number.
    for (const LevelNote* note : {&list.ignored_text, &list.fractions}) {
        check(note->count <= list.entries.size(), "more noted levels than entries");
        // Entry numbers count from 1, so 0 can stand for no entry. This check and the next also
        // keep the index first_entry - 1 within the list.
        check((note->count == 0) == (note->first_entry == 0), "a note without its first entry");
        check(note->first_entry <= list.entries.size(), "noted entry beyond the list");
        if (note->count != 0)
            check(list.entries[note->first_entry - 1].new_security == note->value,
                  "noted value differs from the entry's");
    }
    // One entry may be in one note or the other, not both: 5 entries allow counts of 3 and 2, but
    // not 3 and 3.
    check(list.ignored_text.count + list.fractions.count <= list.entries.size(), "an entry noted twice");
    if (list.left_out.name_length != 0)
        check(list.verdict == ListVerdict::Complete && list.entries.size() < max_change_entries,
              "a name left out of a full list");
    check(!list.file_empty || (list.entries.empty() && size == 0), "a list from an empty file");
    for (const ChangeEntry& e : list.entries) {
        const std::string name = name_of(e, source);
        check(name.size() <= max_kept_name_bytes, "name not capped");
        check(name.find('_') == std::string::npos, "name not normalised");
        check(name.find('\0') == std::string::npos, "NUL kept in a name");
        check(name.find('\x1A') == std::string::npos, "Ctrl-Z kept in a name");
        check(security_bytes(e.new_security).has_value(), "unstorable level accepted");
    }
    return list_memory;
}

// Each list needs its own source, because names are compared as read again. The notes' values are
// not compared here: read_checked has already tied them to the entries' levels.
bool same(const ChangeList& a, PolicedSource& a_source, const ChangeList& b, PolicedSource& b_source) {
    if (a.verdict != b.verdict || a.refused_entry != b.refused_entry || a.entries.size() != b.entries.size()) {
        return false;
    }
    for (auto note : {&ChangeList::ignored_text, &ChangeList::fractions}) {
        const LevelNote& x = a.*note;
        const LevelNote& y = b.*note;
        if (x.first_entry != y.first_entry || x.count != y.count || x.level.text() != y.level.text()) return false;
    }
    if (a.left_out.name_length != b.left_out.name_length || a.file_empty != b.file_empty) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (name_of(a.entries[i], a_source) != name_of(b.entries[i], b_source)) return false;
        // Compares the bits, not the numbers: a NaN would equal itself, and 0 and -0 would differ.
        if (std::memcmp(&a.entries[i].new_security, &b.entries[i].new_security, sizeof(float)) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // Derived from the size alone, so a saved input is cut into the same chunks on each replay.
    const auto seed = static_cast<std::uint32_t>(size * 2654435761u);

    PolicedSource whole(input, seed, SIZE_MAX);
    const auto reference = read_checked(whole, size);

    PolicedSource bytewise(input, seed, 1);
    check(same(*reference, whole, *read_checked(bytewise, size), bytewise), "byte-at-a-time read differs");

    PolicedSource ragged(input, seed, 61);
    check(same(*reference, whole, *read_checked(ragged, size), ragged), "ragged-chunk read differs");

    // A failing source must surface as its own failure, whatever state the
    // reader is in when it strikes, or the reading ends before it strikes.
    PolicedSource failing(input, seed, 61, size / 2);
    // Read without read_checked, which would abort on the injected failure that is legitimate
    // here.
    auto list = std::make_unique<ChangeList>();
    auto read = read_change_list(failing, *list);
    if (read.failed()) check(read.failure().text().view() == "injected", "a failure other than the source's");
    return 0;
}

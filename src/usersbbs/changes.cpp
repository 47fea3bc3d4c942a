// usersbbs changes: a change list read by the very reader kavusers UPDATE
// uses, shown entry by entry with the records each would change, so a sysop
// can check a list before the real run. Nothing is changed.
#include "kavusers/changelist.hpp"
#include "kavusers/names.hpp"
#include "kavusers/record.hpp"
#include "kavusers/update.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"
#include "usersbbs/command.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavusers::usersbbs {
namespace {

constexpr std::size_t name_width = 37;
// A name held by many records is shown with its first few matches.
constexpr std::size_t shown_matches = 8;
constexpr std::size_t output_flush_bytes = 64 * 1024;

std::string glyphs(std::string_view text, std::size_t width)
{
    std::string out;
    for (auto byte : text)
        out += platform::cp437_glyph(static_cast<std::uint8_t>(byte));
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    return out;
}

// The reader keeps only entries whose level has bytes.
unsigned stored_level(const ChangeEntry& entry)
{
    auto bytes = security_bytes(entry.new_security).value_or(SecurityBytes { 0, 0 });
    return bytes.low + 256u * bytes.high;
}

std::string level_text(const ChangeEntry& entry, const LevelItem& item)
{
    std::string text = std::to_string(stored_level(entry));
    if (item.text_ignored) {
        text += " (from \"" + glyphs(item.text(), 0) + "\")";
    } else if (entry.new_security != std::floor(entry.new_security)) {
        char read_as[32];
        std::snprintf(read_as, sizeof read_as, " (read as %g)", static_cast<double>(entry.new_security));
        text += read_as;
    }
    return text;
}

// The records an entry matches: the first few numbers and how many in all.
struct Matches {
    std::vector<RecordNumber> first;
    std::uint64_t count = 0;
};

std::string matches_text(const Matches& matches)
{
    if (matches.count == 0)
        return "no record: matches no user";
    std::string text = matches.count == 1 ? "record " : "records ";
    for (std::size_t i = 0; i < matches.first.size(); ++i)
        text += (i ? ", " : "") + std::to_string(matches.first[i]);
    if (matches.count > matches.first.size())
        text += " and " + std::to_string(matches.count - matches.first.size()) + " more";
    return text;
}

// Walks the list of users as the change pass does, and gives each record with
// the entries that match it (in list order) to `visit`.
template<typename Visit>
platform::Result<void> for_each_user(const FoundName& found, const ChangeIndex& index, RereadSource& names, Visit&& visit)
{
    auto files = platform::make_files();
    // Its buffers are large, so it lives on the heap.
    auto users_file = TRY(open_found(*files, found));
    auto users = std::make_unique<RecordFile>(std::move(users_file), WritePolicy::Through);
    UserRecord record;
    std::vector<std::size_t> matched;
    for (RecordNumber n = 1;; ++n) {
        TRY(users->read_record(n, record));
        if (record.end_of_list())
            break;
        matched.clear();
        TRY(index.for_each_match(record.text(TextField::name), names, [&](std::size_t i) {
            matched.push_back(i);
            return platform::Result<void> {};
        }));
        visit(n, record, matched);
    }
    return users->close();
}

// Every entry's whole name, long ones read again from the change list.
platform::Result<std::vector<std::string>> names_of(const ChangeEntries& entries, RereadSource& source)
{
    std::vector<std::string> names;
    for (auto const& entry : entries) {
        std::array<std::uint8_t, max_kept_name_bytes> name;
        auto length = TRY(entry_name(entry, source, name));
        names.emplace_back(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return names;
}

// Each entry's level item as it stands in the list.
struct LevelItems final : ChangeListHooks {
    void on_entry_read(std::size_t, const LevelItem& level) override { items.push_back(level); }
    std::vector<LevelItem> items;
};

// What kavusers UPDATE would say on standard error, in its order, each
// line after `prefix`.
struct Warnings final : ListWarnings {
    explicit Warnings(std::string prefix)
        : prefix(std::move(prefix))
    {
    }
    void warn(ReportKind, std::string_view reason) override { text += prefix + std::string(reason) + '\n'; }
    std::string prefix;
    std::string text;
};

// False when the listing cannot be written (which is told).
bool write_out(std::string& out)
{
    bool written = out.empty() || std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    out.clear();
    if (!written)
        fail(std::string("cannot write the listing: ") + std::strerror(errno));
    return written;
}

}

int changes_command(Arguments arguments)
{
    if (arguments.size() > 2)
        return usage_error("changes takes a change list and a user file; '" + std::string(arguments[2])
            + "' is one word too many");
    auto list_given = arguments.size() > 0 ? std::string(arguments[0]) : std::string(exchange_file_name);
    auto users_given = arguments.size() > 1 ? std::string(arguments[1]) : std::string(user_file_name);
    for (auto const* given : { &list_given, &users_given }) {
        if (int refused = work_as_owner_on_the_way(directory_of(*given)))
            return refused;
    }
    auto list_found = file_on_disk(list_given);
    auto users_found = file_on_disk(users_given);
    for (auto const* found : { &list_found, &users_found }) {
        if (!found->refusal.empty())
            return fail(found->refusal);
        if (refuse_unless_regular(found->path))
            return usage_error_status;
    }
    auto const& list_path = list_found.path;
    auto const& users_path = users_found.path;

    auto files = platform::make_files();
    auto list_file = open_found(*files, list_found);
    if (list_file.failed())
        return fail(list_file.failure());
    platform::TextReader reader(list_file.release_value());
    TextReaderSource source(reader);
    // Large for a stack; the reader stays open for reading long names again.
    auto list_memory = std::make_unique<ChangeList>();
    auto& list = *list_memory;
    LevelItems levels;
    auto read = read_change_list(source, list, &levels);
    if (read.failed())
        return fail(read.failure());

    auto const& entries = list.entries;
    auto names_read = names_of(entries, source);
    if (names_read.failed())
        return fail(names_read.failure());
    auto const& names = names_read.value();
    ChangeIndex index(entries);
    std::vector<Matches> matches(entries.size());
    // The entry that decides the level of the users each entry names: the
    // change pass applies a record's matches in list order.
    std::vector<std::size_t> deciding(entries.size());
    EntryTally tally;
    auto walked = for_each_user(users_found, index, source,
        [&](RecordNumber n, const UserRecord&, const std::vector<std::size_t>& matched) {
            for (auto i : matched) {
                if (matches[i].first.size() < shown_matches)
                    matches[i].first.push_back(n);
                ++matches[i].count;
                deciding[i] = matched.back();
                tally.note_match(i, i == matched.front());
            }
        });
    if (walked.failed())
        return fail(walked.failure());

    bool refused = list.verdict == ListVerdict::Refused;
    std::string out = "Change list " + list_path + ": " + std::to_string(entries.size())
        + (entries.size() == 1 ? " entry" : " entries") + (refused ? " read for " : " for ") + users_path
        + (refused ? " before the refusal\n" : "\n");
    if (!entries.empty())
        out += "  #  " + glyphs("Name", name_width) + "  Level    Records\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        char number[24];
        std::snprintf(number, sizeof number, "%3zu", i + 1);
        auto level = level_text(entry, levels.items[i]);
        if (level.size() < 7)
            level.append(7 - level.size(), ' ');
        out += std::string(number) + "  " + glyphs(names[i], name_width) + "  " + level + "  "
            + matches_text(matches[i]);
        if (matches[i].count != 0) {
            if (deciding[i] != i)
                out += " (entry " + std::to_string(deciding[i] + 1) + " stands)";
            // Level 0 as stored, a fraction such as 0.4 included: the rebuild drops the user.
            else if (stored_level(entry) == 0)
                out += " (removes)";
        }
        out += '\n';
    }
    if (refused) {
        Warnings refusal("Change list " + list_path + ": ");
        explain_refusal(list, refusal);
        out += refusal.text + "kavusers UPDATE would refuse the whole list and change nothing.\n";
        return write_out(out) ? 1 : tool_error_status;
    }
    if (list.verdict == ListVerdict::MoreThanMax)
        out += "The list holds more than 300 entries; only these 300 would be applied.\n";
    Warnings warnings("kavusers UPDATE would warn: ");
    warn_about_list(list, warnings);
    warn_about_matches(entries, tally, warnings);
    out += warnings.text;
    if (tally.unmatched(entries.size()).count != 0)
        out += "Names must match exactly, case included; an underscore always reads as a blank.\n";

    // Every user whose level is 0 once the changes are in: the ones the list
    // sets to 0 and the ones that were at 0 already. The change pass's own
    // step decides, so this is exactly what the rebuild drops.
    std::uint64_t removed = 0;
    bool output_ok = true;
    walked = for_each_user(users_found, index, source,
        [&](RecordNumber n, const UserRecord& record, const std::vector<std::size_t>& matched) {
        UserRecord changed = record;
        for (auto i : matched)
            apply_change(changed, entries[i]);
        if (!changed.security_is_zero())
            return;
        if (removed++ == 0)
            out += "Users the purge would remove:\n  Record  " + glyphs("Name", name_width) + "  Why\n";
        char number[24];
        std::snprintf(number, sizeof number, "%8llu", static_cast<unsigned long long>(n));
        auto name = record.text(TextField::name);
        out += std::string(number) + "  "
            + glyphs(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), name_width) + "  "
            + (matched.empty() ? std::string("already at level 0") : "set to 0 by entry " + std::to_string(matched.back() + 1))
            + '\n';
        if (out.size() >= output_flush_bytes && output_ok)
            output_ok = write_out(out);
    });
    if (walked.failed())
        return fail(walked.failure());
    if (!output_ok)
        return tool_error_status;
    out += removed == 0 ? std::string("The purge would remove no user.\n")
                        : "The purge would remove " + std::to_string(removed) + (removed == 1 ? " user" : " users")
            + " (the \"Deleted\" count of the rebuild).\n";
    out += "kavusers UPDATE would apply the list.\n";
    auto closed = reader.close();
    if (closed.failed())
        return fail(closed.failure());
    return write_out(out) ? 0 : tool_error_status;
}

}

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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kavusers::usersbbs {
namespace {

constexpr std::size_t name_width = 37;
// A name held by many records is shown with its first few matches.
constexpr std::size_t shown_matches = 8;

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

std::string level_text(const ChangeEntry& entry)
{
    std::string text = std::to_string(stored_level(entry));
    if (entry.new_security != std::floor(entry.new_security)) {
        char read_as[32];
        std::snprintf(read_as, sizeof read_as, " (read as %g)", static_cast<double>(entry.new_security));
        text += read_as;
    }
    return text;
}

std::string matches_text(const std::vector<RecordNumber>& records)
{
    if (records.empty())
        return "no record";
    std::string text = records.size() == 1 ? "record " : "records ";
    for (std::size_t i = 0; i < records.size() && i < shown_matches; ++i)
        text += (i ? ", " : "") + std::to_string(records[i]);
    if (records.size() > shown_matches)
        text += " and " + std::to_string(records.size() - shown_matches) + " more";
    return text;
}

// For every entry, the numbers of the records of the list it matches.
std::vector<std::vector<RecordNumber>> find_matches(const std::vector<ChangeEntry>& entries, const std::string& path)
{
    std::vector<std::vector<RecordNumber>> matches(entries.size());
    auto files = platform::make_files();
    RecordFile users(files->open(path, platform::OpenMode::ReadOnly), WritePolicy::Through);
    ChangeIndex index(entries);
    UserRecord record;
    for (RecordNumber n = 1;; ++n) {
        users.read_record(n, record);
        if (record.end_of_list())
            break;
        index.for_each_match(record.text(TextField::name), [&](std::size_t i) { matches[i].push_back(n); });
    }
    users.close();
    return matches;
}

}

int changes_command(Arguments arguments)
{
    if (arguments.size() > 2)
        throw UsageError("changes takes a change list and a user file; '" + std::string(arguments[2])
            + "' is one word too many");
    std::string list_path = arguments.size() > 0 ? std::string(arguments[0]) : std::string(exchange_file_name);
    std::string users_path = arguments.size() > 1 ? std::string(arguments[1]) : std::string(user_file_name);
    std::error_code ignored;
    for (auto const& path : { list_path, users_path }) {
        if (std::filesystem::is_directory(path, ignored))
            throw ToolError(path + " is a directory, not a file");
    }

    auto files = platform::make_files();
    platform::TextReader reader(files->open(list_path, platform::OpenMode::ReadOnly));
    TextReaderSource source(reader);
    auto list = read_change_list(source);
    reader.close();

    std::string out;
    if (list.verdict == ListVerdict::Refused) {
        out += "Change list " + list_path + ": entry " + std::to_string(list.refused_entry)
            + " has no valid security level.\n"
              "kavusers UPDATE would refuse the whole list and change nothing.\n";
        std::fputs(out.c_str(), stdout);
        return 1;
    }

    auto matches = find_matches(list.entries, users_path);
    out += "Change list " + list_path + ": " + std::to_string(list.entries.size())
        + (list.entries.size() == 1 ? " entry" : " entries") + " for " + users_path + "\n";
    if (!list.entries.empty())
        out += "  #  " + glyphs("Name", name_width) + "  Level    Records\n";
    std::size_t unmatched = 0;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        auto const& entry = list.entries[i];
        char number[24];
        std::snprintf(number, sizeof number, "%3zu", i + 1);
        auto level = level_text(entry);
        if (level.size() < 7)
            level.append(7 - level.size(), ' ');
        out += std::string(number) + "  " + glyphs(entry.user_name, name_width) + "  " + level + "  "
            + matches_text(matches[i]);
        // Level 0 as stored, a fraction such as 0.4 included: the rebuild drops the user.
        if (stored_level(entry) == 0 && !matches[i].empty())
            out += " (removes)";
        out += '\n';
        unmatched += matches[i].empty() ? 1 : 0;
    }
    if (list.verdict == ListVerdict::MoreThanMax)
        out += "The list holds more than 300 entries; only these 300 would be applied.\n";
    if (unmatched)
        out += std::to_string(unmatched) + (unmatched == 1 ? " entry matches" : " entries match")
            + " no user; names must match exactly, case included.\n";
    out += "kavusers UPDATE would apply the list.\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

}

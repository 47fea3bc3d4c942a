#pragma once

// What the program shows: the number formats, the counter rows, the record
// panel and the title block, written on the console.

#include "kavusers/record.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavusers {

class Console;

enum class HeaderWord : std::uint8_t { read, changed, copied, deleted };

// The counter row of each pass, at its fixed screen row.
enum class CounterRow : std::uint8_t { Export, Check, Rebuild };

// " 20 ", " 0 ", "-1 ": the sign position, the digits, one space.
std::string_view free_format(std::int64_t value, std::span<char, 24> buffer);
// "###,###": seven characters, right-aligned with thousands commas; a value
// too wide for it is written whole behind a "%".
std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer);

// The record panel's rows: a label of panel_label_columns, the value and, on
// every row but the last, panel_blanks spaces.
inline constexpr std::size_t panel_label_columns = 20;
inline constexpr std::size_t panel_blanks = 20;
inline constexpr int panel_rows = 7;
std::string_view panel_label(HeaderWord header, int row);
// The value of panel row `row` (0 to 6) of a record; `number` holds the
// security level's text.
std::span<const std::uint8_t> panel_value(RecordView record, int row, std::span<char, 24> number);
constexpr std::size_t panel_blanks_after(int row) { return row == panel_rows - 1 ? 0 : panel_blanks; }
// The free-format width of a security level: sign position, digits, space.
// Inline, as the widths below: the deferred drawing asks for them once a
// record.
inline std::size_t security_columns(std::int16_t level)
{
    int magnitude = level < 0 ? -static_cast<int>(level) : level;
    std::size_t digits = magnitude >= 10000 ? 5 : magnitude >= 1000 ? 4 : magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
    return digits + 2;
}

// A counter row: its texts before the counts and its screen row.
struct CounterText {
    std::string_view before_first;
    std::string_view before_second; // empty: the row shows one count
    int row;
};
inline constexpr CounterText counter_texts[] = {
    { "Total Users Read: ", "", 4 },
    { "Total Users Checked: ", "   Updated: ", 4 },
    { "Total Users Re-Written: ", "     Deleted ", 6 },
};
constexpr const CounterText& counter_text(CounterRow row) { return counter_texts[static_cast<std::size_t>(row)]; }
// The header of the panel a pass shows under its counter row for each record.
constexpr HeaderWord panel_header(CounterRow row)
{
    return row == CounterRow::Rebuild ? HeaderWord::copied : HeaderWord::read;
}

// A counter row's whole text, its counts in the count picture; `second` is
// not shown by the export row. It is written without the fit rule, so writing
// it whole gives the same cells as writing it piece by piece.
std::string_view counter_row_text(CounterRow row, std::uint64_t first, std::uint64_t second, std::span<char, 128> buffer);
// The width of a count's picture.
std::size_t count_picture_columns(std::uint64_t value);
// A counter row's width, without writing it: the count picture takes seven
// columns for every count below a million.
inline std::size_t counter_row_columns(CounterRow row, std::uint64_t first, std::uint64_t second)
{
    auto picture_columns = [](std::uint64_t value) -> std::size_t {
        return value < 1'000'000 ? 7 : count_picture_columns(value);
    };
    auto const& text = counter_text(row);
    auto columns = text.before_first.size() + picture_columns(first);
    if (!text.before_second.empty())
        columns += text.before_second.size() + picture_columns(second);
    return columns;
}

// The shape of every panel row: a label, a value and a run of blanks, each an
// item under the fit rule, then a line end.
void write_panel_row(Console& console, std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks);

// The print-zone form of the last-resort message: both numbers in free
// format, the second starting at the next 14-column zone.
void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number);

void show_title_block(Console& console);
// A counter row at its row: place cursor, the text, end line.
void show_export_counter_row(Console& console, std::uint64_t users_read);
void show_change_list_counter_row(Console& console, std::uint64_t entries_read);
void show_check_counter_row(Console& console, std::uint64_t users_examined, std::uint64_t updates_made);
void show_rebuild_counter_row(Console& console, std::uint64_t written, std::uint64_t deleted);
// Seven rows from the cursor on; the cursor ends in column 1 below the panel.
void show_record_panel(Console& console, HeaderWord header, RecordView record);
// A pass's rows for one record, offered once: the export counter row (users
// read), an empty line and the "READ:" panel; the check counter row (users
// examined, updates made), an empty line and the "READ:" panel; the rebuild
// counter row (written, deleted), an empty line and the "COPIED:" panel.
void show_export_step(Console& console, std::uint64_t users_read, RecordView record);
void show_check_step(Console& console, std::uint64_t users_examined, std::uint64_t updates_made, RecordView record);
void show_rebuild_step(Console& console, std::uint64_t written, std::uint64_t deleted, RecordView record);
inline void show_record_panel(Console& console, HeaderWord header, const UserRecord& record)
{
    show_record_panel(console, header, record.view());
}

inline constexpr std::string_view title_line = "Corvane User Tracking - version 1.0";
inline constexpr std::string_view credit_line = "Exports and updates the BBS user file USERS.BBS";

}

/*
 * Turns counts and user records into the rows that the operator sees during a run. A pass's step
 * is first offered whole to the console, which may defer it; if it declines, the counter row, an
 * empty line and the record panel are written inside one update. Labels, values and number
 * pictures are made by functions that write nothing to the console. Numbers are built in the
 * caller's buffer, so such a view is good only until that buffer is used again.
 */
#include "kavusers/panels.hpp"

#include "kavusers/screen.hpp"
#include "kavusers/text.hpp"
#include "platform/out_of_line.hpp"

#include <algorithm>
#include <array>

namespace kavusers {

using platform::screen_columns;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Negates in unsigned arithmetic, since the lowest int64 value has no positive counterpart and
// negating it as signed would overflow.
std::uint64_t magnitude_of(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

constexpr std::string_view twenty_spaces = "                    ";

// The first `count` (at most 20) of them.
std::string_view spaces(std::size_t count)
{
    // A count above 20 is cut to 20 without notice, so longer runs have to go through
    // write_blanks.
    return std::string_view(twenty_spaces.data(), std::min(count, twenty_spaces.size()));
}

// Blanks to write as items: runs of 20.
void write_blanks(Console& console, std::size_t blanks, bool as_item)
{
    // A count of 45 goes out as 20, 20 and 5; zero writes nothing.
    for (; blanks > 0;) {
        auto run = std::min(blanks, twenty_spaces.size());
        if (as_item)
            console.write_item(spaces(run));
        else
            console.write_text(spaces(run));
        blanks -= run;
    }
}

std::string_view header_label(HeaderWord header)
{
    switch (header) {
    case HeaderWord::read:
        return "READ:     Name....: ";
    case HeaderWord::changed:
        return "CHANGED:  Name....: ";
    case HeaderWord::copied:
        return "COPIED:   Name....: ";
    case HeaderWord::deleted:
        return "DELETED:  Name....: ";
    }
    // Reached only by a value that no case above takes; without it the function would run off its
    // end.
    return "READ:     Name....: ";
}

// Each label below the first is 20 characters wide, as the header labels are, so the values start
// in one column. The order must match the row numbers in panel_value.
constexpr std::string_view panel_labels[panel_rows] = {
    "", // the header label
    "          From....: ",
    "          Password: ",
    "          Time....: ",
    "          Phone...: ",
    "          Security: ",
    "          Deleted.: ",
};

void show_counter_row(Console& console, CounterRow row, std::uint64_t first, std::uint64_t second)
{
    // True means that the console has taken the row over, so writing it here as well would show it
    // twice.
    if (console.defer_counter_row(row, first, second))
        return;
    // Opens inside the update of write_counted_panel when called from there, so updates have to
    // nest.
    Console::Update update(console);
    console.place_cursor(counter_text(row).row, 1);
    char text[128];
    console.write_text(counter_row_text(row, first, second, text));
    console.end_line();
}

// What a pass shows for one record: the counter row, an empty line and the
// record panel, offered to the terminal once. The pass's every record,
// deferred, costs no more than a call.
KAVUSERS_OUT_OF_LINE void write_counted_panel(
    Console& console, CounterRow row, std::uint64_t first, std::uint64_t second, RecordView record)
{
    // Of the three parts only the counter row places the cursor here; the empty line and the panel
    // go on from where it ends, so the order is fixed.
    Console::Update update(console);
    show_counter_row(console, row, first, second);
    console.empty_line();
    show_record_panel(console, panel_header(row), record);
}

void show_counted_panel(Console& console, CounterRow row, std::uint64_t first, std::uint64_t second, RecordView record)
{
    // When the whole step is declined, its counter row and its panel are each offered again on
    // their own by the functions that write them.
    if (!console.defer_counted_panel(row, first, second, record))
        write_counted_panel(console, row, first, second, record);
}

}

std::string_view panel_label(HeaderWord header, int row)
{
    // `row` must lie from 0 to panel_rows - 1, as the table is indexed unchecked.
    return row == 0 ? header_label(header) : panel_labels[row];
}

// The result points into the record, into `number` or at static bytes, so it must be used before
// the record's bytes or `number` change. The password is given as one star for each byte of its
// text: its length shows, its characters do not.
std::span<const std::uint8_t> panel_value(RecordView record, int row, std::span<char, 24> number)
{
    // A text is at most the 183 bytes after the name's length byte.
    static constexpr auto stars = [] {
        std::array<std::uint8_t, record_size> all {};
        all.fill('*');
        return all;
    }();
    switch (row) {
    case 0:
        return record.text(TextField::name);
    case 1:
        return record.text(TextField::from);
    case 2:
        return { stars.data(), record.text(TextField::password).size() };
    case 3:
        return record.text(TextField::time);
    case 4:
        return record.text(TextField::phone);
    case 5:
        return bytes_of(free_format(record.security(), number));
    default:
        // "NO " is padded to the width of "YES", so that it covers all three letters when drawn
        // over one.
        return bytes_of(record.is_deleted() ? "YES" : "NO ");
    }
}

std::string_view counter_row_text(CounterRow row, std::uint64_t first, std::uint64_t second, std::span<char, 128> buffer)
{
    // Nothing checks the room: the row's texts and both counts together must fit the 128
    // characters.
    auto const& text = counter_text(row);
    char picture[32];
    char* at = buffer.data();
    at = std::copy(text.before_first.begin(), text.before_first.end(), at);
    auto count = count_picture(static_cast<std::int64_t>(first), picture);
    at = std::copy(count.begin(), count.end(), at);
    // A row without a text before its second count shows the first count alone, whatever `second`
    // holds.
    if (!text.before_second.empty()) {
        at = std::copy(text.before_second.begin(), text.before_second.end(), at);
        count = count_picture(static_cast<std::int64_t>(second), picture);
        at = std::copy(count.begin(), count.end(), at);
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

void write_panel_row(Console& console, std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks)
{
    // The common case, a row that fits from column 1 and ends above the
    // bottom row, is written whole.
    if (console.write_whole_row(label, value, blanks))
        return;
    Console::Update update(console);
    console.write_item(label);
    console.write_item(value);
    // One item of blanks, so that the fit rule sees it whole.
    if (blanks <= twenty_spaces.size())
        console.write_item(spaces(blanks));
    else
        write_blanks(console, blanks, true);
    console.end_line();
}

// A blank stands where the minus would, and a blank follows the digits: 20 gives " 20 " and -5
// gives "-5 ". The longest result is 21 characters, a sign, 19 digits and the blank, which the 24
// hold.
std::string_view free_format(std::int64_t value, std::span<char, 24> buffer)
{
    char* at = buffer.data();
    *at++ = value < 0 ? '-' : ' ';
    at = put_decimal(at, magnitude_of(value));
    *at++ = ' ';
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

// Builds the picture just to measure it, so the width cannot differ from what count_picture gives:
// 7 for 5, and 10 for 1234567, whose picture is "%1,234,567".
std::size_t count_picture_columns(std::uint64_t value)
{
    char picture[32];
    return count_picture(static_cast<std::int64_t>(value), picture).size();
}

// The picture is built backwards from the buffer's end, so the view usually starts inside the
// buffer and not at its first character. The longest takes 27 of the 32: 19 digits, 6 commas, a
// minus and the percent sign.
std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer)
{
    // Digits from the right, a comma before every fourth.
    char* end = buffer.data() + buffer.size();
    char* at = end;
    auto magnitude = magnitude_of(value);
    int digits = 0;
    // Tests at the end, so that zero still gives one digit.
    do {
        if (digits != 0 && digits % 3 == 0)
            *--at = ',';
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    auto length = static_cast<std::size_t>(end - at);
    // Seven columns are the normal width: 12 gets five blanks in front and 123,456 just fits. A
    // longer number is not cut but marked with a leading '%', so -123456 becomes "%-123,456".
    if (length <= 7) {
        while (end - at < 7)
            *--at = ' ';
    } else {
        *--at = '%';
    }
    return std::string_view(at, static_cast<std::size_t>(end - at));
}

void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number)
{
    char number[24];
    console.write_item(free_format(error_number, number));
    // Columns count from 1, and the line is divided into zones of 14. After " 53 " four columns
    // are used, so 10 blanks bring the second number to column 15; a number that ends right at a
    // zone's edge is followed by a whole zone of 14 blanks.
    int used = console.cursor_column() - 1;
    int blanks = 14 - used % 14;
    // The second number needs a full zone of its own, or it goes on the next line: with 80 columns
    // and 60 used, the 20 left are fewer than 10 blanks and 14 columns.
    if (screen_columns - used < blanks + 14)
        console.end_line();
    else
        write_blanks(console, static_cast<std::size_t>(blanks), false);
    console.write_item(free_format(line_number, number));
    console.end_line();
}

void show_title_block(Console& console)
{
    Console::Update update(console);
    console.clear_screen();
    console.write_item(title_line);
    console.end_line();
    console.write_item(credit_line);
    console.end_line();
    console.empty_line();
}

void show_export_counter_row(Console& console, std::uint64_t users_read)
{
    // The export keeps one count, so 0 fills the place of the second.
    show_counter_row(console, CounterRow::Export, users_read, 0);
}

void show_change_list_counter_row(Console& console, std::uint64_t entries_read)
{
    // Written at once, with no offer to defer it. The number brings its own blanks, so 12 shows as
    // "Total Required Changes:  12 ".
    Console::Update update(console);
    console.place_cursor(4, 1);
    console.write_item("Total Required Changes: ");
    char number[24];
    console.write_item(free_format(static_cast<std::int64_t>(entries_read), number));
    console.end_line();
}

void show_check_counter_row(Console& console, std::uint64_t users_examined, std::uint64_t updates_made)
{
    show_counter_row(console, CounterRow::Check, users_examined, updates_made);
}

void show_rebuild_counter_row(Console& console, std::uint64_t written, std::uint64_t deleted)
{
    show_counter_row(console, CounterRow::Rebuild, written, deleted);
}

void show_record_panel(Console& console, HeaderWord header, RecordView record)
{
    if (console.defer_panel(header, record))
        return;
    Console::Update update(console);
    char number[24];
    // The panel is drawn without clearing the rows first, so the blanks after a value are what
    // covers the tail of a longer one shown before. `number` can serve all rows, since only the
    // security row uses it.
    for (int row = 0; row < panel_rows; ++row)
        write_panel_row(console, panel_label(header, row), panel_value(record, row, number), panel_blanks_after(row));
}

void show_export_step(Console& console, std::uint64_t users_read, RecordView record)
{
    show_counted_panel(console, CounterRow::Export, users_read, 0, record);
}

void show_check_step(Console& console, std::uint64_t users_examined, std::uint64_t updates_made, RecordView record)
{
    show_counted_panel(console, CounterRow::Check, users_examined, updates_made, record);
}

void show_rebuild_step(Console& console, std::uint64_t written, std::uint64_t deleted, RecordView record)
{
    show_counted_panel(console, CounterRow::Rebuild, written, deleted, record);
}

}

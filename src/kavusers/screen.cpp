#include "kavusers/screen.hpp"

#include "kavusers/text.hpp"

#include <algorithm>
#include <cstring>

namespace kavusers {

using platform::screen_columns;

namespace {

constexpr int scroll_bottom_row = 24;
constexpr std::size_t panel_label_columns = 20;
constexpr std::size_t panel_blanks = 20;
constexpr int panel_lines = 7;
// A panel from here down would scroll at its last line end.
constexpr int lowest_noted_panel_row = scroll_bottom_row - panel_lines;
// A longer value pushes its blanks, or itself, to the next row.
constexpr std::size_t longest_noted_value = screen_columns - panel_label_columns - panel_blanks;

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::uint64_t magnitude_of(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

constexpr std::string_view twenty_spaces = "                    ";

// The first `count` (at most 20) of them.
std::string_view spaces(std::size_t count)
{
    return std::string_view(twenty_spaces.data(), std::min(count, twenty_spaces.size()));
}

// Blanks to write as items: runs of 20.
void write_blanks(Console& console, std::size_t blanks, bool as_item)
{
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
    return "READ:     Name....: ";
}

constexpr std::string_view panel_labels[panel_lines] = {
    "", // the header label
    "          From....: ",
    "          Password: ",
    "          Time....: ",
    "          Phone...: ",
    "          Security: ",
    "          Deleted.: ",
};

std::string_view panel_label(HeaderWord header, int line)
{
    return line == 0 ? header_label(header) : panel_labels[line];
}

constexpr std::size_t panel_blanks_after(int line)
{
    return line == panel_lines - 1 ? 0 : panel_blanks;
}

// The value of panel line `line` (0 to 6) of a record; `number` holds the
// security level's text.
std::span<const std::uint8_t> panel_value(RecordView record, int line, std::span<char, 24> number)
{
    // A text is at most the 183 bytes after the name's length byte.
    static constexpr auto stars = [] {
        std::array<std::uint8_t, record_size> all {};
        all.fill('*');
        return all;
    }();
    switch (line) {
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
        return bytes_of(record.is_deleted() ? "YES" : "NO ");
    }
}

// The free-format width of a security level: sign position, digits, space.
std::size_t security_columns(std::int16_t level)
{
    int magnitude = level < 0 ? -static_cast<int>(level) : level;
    std::size_t digits = magnitude >= 10000 ? 5 : magnitude >= 1000 ? 4 : magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
    return digits + 2;
}

struct CounterText {
    std::string_view before_first;
    std::string_view before_second; // empty: the line shows one count
    int row;
};

constexpr CounterText counter_texts[] = {
    { "Total Users Read: ", "", 4 },
    { "Total Users Checked: ", "   Updated: ", 4 },
    { "Total Users Re-Written: ", "     Deleted ", 6 },
};

const CounterText& counter_text(Console::CounterLine line)
{
    return counter_texts[static_cast<std::size_t>(line)];
}

// The count picture's width without writing it: seven for every count below
// a million.
std::size_t count_picture_columns(std::uint64_t value)
{
    if (value < 1'000'000)
        return 7;
    char picture[32];
    return count_picture(static_cast<std::int64_t>(value), picture).size();
}

// A counter line's whole text. It is written without the fit rule, so writing
// it whole gives the same cells as writing it piece by piece.
std::string_view counter_line_text(
    Console::CounterLine line, std::uint64_t first, std::uint64_t second, std::span<char, 128> buffer)
{
    auto const& text = counter_text(line);
    char picture[32];
    char* at = buffer.data();
    at = std::copy(text.before_first.begin(), text.before_first.end(), at);
    auto count = count_picture(static_cast<std::int64_t>(first), picture);
    at = std::copy(count.begin(), count.end(), at);
    if (!text.before_second.empty()) {
        at = std::copy(text.before_second.begin(), text.before_second.end(), at);
        count = count_picture(static_cast<std::int64_t>(second), picture);
        at = std::copy(count.begin(), count.end(), at);
    }
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

}

struct Console::Notes {
    std::array<Noted, platform::noted_screen_lines> noted;
    std::size_t count = 0;
    // For each row and each column a line ends at: the latest noted line
    // (index + 1, 0 for none) that covers that row from column 1 up to there.
    // A row's cells are then, column by column, those of the latest line that
    // reaches them.
    std::array<std::array<NotedIndex, platform::screen_columns + 1>, platform::screen_rows> latest_ending {};
    std::uint32_t rows = 0; // bit r: row r (0-based) has noted lines
};

Console::Console(platform::Terminal& terminal, Upkeep upkeep)
    : m_terminal(terminal)
    , m_upkeep(upkeep)
{
    if constexpr (may_note) {
        if (m_upkeep == Upkeep::Lazy)
            m_notes = std::make_unique_for_overwrite<Notes>(); // the notes themselves need no zeros
    }
}

Console::~Console() = default;

void Console::clear_screen()
{
    settle();
    for (auto& row : m_state.cells)
        row.fill(' ');
    m_state.cursor_row = 1;
    m_state.cursor_column = 1;
    ++m_state.clear_count;
    changed();
}

void Console::place_cursor(int row, int column)
{
    m_state.cursor_row = std::clamp(row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(column, 1, screen_columns);
    changed();
}

void Console::restore_cursor(Cursor cursor)
{
    m_state.cursor_row = std::clamp(cursor.row, 1, platform::screen_rows);
    m_state.cursor_column = std::clamp(cursor.column, 1, screen_columns + 1);
    changed();
}

void Console::write_text(std::span<const std::uint8_t> text)
{
    settle();
    // Whole runs per row: this is the inner loop of every exact line.
    std::size_t done = 0;
    while (done < text.size()) {
        if (m_state.cursor_column > screen_columns) {
            m_state.cursor_column = 1;
            ++m_state.cursor_row;
            scroll_if_below();
        }
        auto room = static_cast<std::size_t>(screen_columns - m_state.cursor_column + 1);
        auto run = std::min(room, text.size() - done);
        std::memcpy(&m_state.cells[m_state.cursor_row - 1][m_state.cursor_column - 1], text.data() + done, run);
        m_state.cursor_column += static_cast<int>(run);
        done += run;
    }
    changed();
}

void Console::write_text(std::string_view text)
{
    write_text(bytes_of(text));
}

void Console::write_item(std::span<const std::uint8_t> item)
{
    auto columns_left = static_cast<std::size_t>(screen_columns - m_state.cursor_column + 1);
    if (m_state.cursor_column != 1 && item.size() > columns_left)
        end_line();
    write_text(item);
}

void Console::write_item(std::string_view item)
{
    write_item(bytes_of(item));
}

void Console::write_panel_line(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks)
{
    // The common case, a line that fits its row from column 1 and ends above
    // the bottom row: no item can meet the fit rule and nothing scrolls. The
    // fixed label width lets the compiler copy it without a call.
    if (label.size() == panel_label_columns && m_state.cursor_column == 1 && m_state.cursor_row < scroll_bottom_row
        && panel_label_columns + value.size() + blanks <= static_cast<std::size_t>(screen_columns)) {
        settle();
        auto* cell = m_state.cells[m_state.cursor_row - 1].data();
        std::memcpy(cell, label.data(), panel_label_columns);
        std::memcpy(cell + panel_label_columns, value.data(), value.size());
        std::memset(cell + panel_label_columns + value.size(), ' ', blanks);
        ++m_state.cursor_row;
        changed();
        return;
    }
    Update update(*this);
    write_item(label);
    write_item(value);
    // One item of blanks, so that the fit rule sees it whole.
    if (blanks <= twenty_spaces.size())
        write_item(spaces(blanks));
    else
        write_blanks(*this, blanks, true);
    end_line();
}

void Console::end_line()
{
    m_state.cursor_column = 1;
    ++m_state.cursor_row;
    scroll_if_below();
    changed();
}

void Console::scroll_if_below()
{
    if (m_state.cursor_row <= scroll_bottom_row)
        return;
    settle();
    auto& cells = m_state.cells;
    std::copy(cells.begin() + 1, cells.begin() + scroll_bottom_row, cells.begin());
    cells[scroll_bottom_row - 1].fill(' ');
    m_state.cursor_row = scroll_bottom_row;
}

void Console::record_panel(HeaderWord header, RecordView record, RecordLifetime lifetime)
{
    if (lifetime == RecordLifetime::UntilRelease && note_panel(header, record)) {
        changed();
        return;
    }
    write_record_panel_exactly(header, record);
}

void Console::write_record_panel_exactly(HeaderWord header, RecordView record)
{
    Update update(*this);
    char number[24];
    for (int line = 0; line < panel_lines; ++line)
        write_panel_line(panel_label(header, line), panel_value(record, line, number), panel_blanks_after(line));
}

void Console::counter_line(CounterLine line, std::uint64_t first, std::uint64_t second)
{
    if (note_counter_line(line, first, second)) {
        changed();
        return;
    }
    Update update(*this);
    place_cursor(counter_text(line).row, 1);
    char text[128];
    write_text(counter_line_text(line, first, second, text));
    end_line();
}

bool Console::panel_fits(RecordView record)
{
    // The raw length bytes: any of them within the room is also its text's
    // length, since no field's text is cut off by the record's end below 41.
    auto const* bytes = record.data();
    return std::max({ bytes[static_cast<std::size_t>(TextField::name)], bytes[static_cast<std::size_t>(TextField::from)],
               bytes[static_cast<std::size_t>(TextField::password)], bytes[static_cast<std::size_t>(TextField::time)],
               bytes[static_cast<std::size_t>(TextField::phone)] })
        <= longest_noted_value;
}

std::size_t Console::counter_line_columns(CounterLine line, std::uint64_t first, std::uint64_t second)
{
    auto const& text = counter_text(line);
    auto columns = text.before_first.size() + count_picture_columns(first);
    if (!text.before_second.empty())
        columns += text.before_second.size() + count_picture_columns(second);
    return columns;
}

void Console::note_panel_rows(NotedIndex index, std::size_t first_row, RecordView record)
{
    constexpr auto text_line_columns = panel_label_columns + panel_blanks;
    auto* latest = &m_notes->latest_ending[first_row];
    latest[0][text_line_columns + record[static_cast<std::size_t>(TextField::name)]] = index;
    latest[1][text_line_columns + record[static_cast<std::size_t>(TextField::from)]] = index;
    latest[2][text_line_columns + record[static_cast<std::size_t>(TextField::password)]] = index;
    latest[3][text_line_columns + record[static_cast<std::size_t>(TextField::time)]] = index;
    latest[4][text_line_columns + record[static_cast<std::size_t>(TextField::phone)]] = index;
    latest[5][text_line_columns + security_columns(record.security())] = index;
    latest[6][panel_label_columns + 3] = index;
    m_notes->rows |= ((1u << panel_lines) - 1) << first_row;
}

bool Console::note_panel(HeaderWord header, RecordView record)
{
    if (!may_note || !m_notes || m_state.cursor_column != 1 || m_state.cursor_row > lowest_noted_panel_row
        || !panel_fits(record))
        return false;
    auto row = static_cast<std::size_t>(m_state.cursor_row - 1);
    auto index = note({ record.data(), 0, 0, LineKind::Panel, CounterLine::Export, header, static_cast<std::uint8_t>(row) });
    note_panel_rows(index, row, record);
    m_state.cursor_row += panel_lines;
    return true;
}

bool Console::note_counter_line(CounterLine line, std::uint64_t first, std::uint64_t second)
{
    if (!may_note || !m_notes)
        return false;
    auto columns = counter_line_columns(line, first, second);
    if (columns > static_cast<std::size_t>(screen_columns))
        return false;
    auto row = static_cast<std::size_t>(counter_text(line).row - 1);
    auto index = note({ nullptr, first, second, LineKind::Counter, line, HeaderWord::read, static_cast<std::uint8_t>(row) });
    m_notes->latest_ending[row][columns] = index;
    m_notes->rows |= 1u << row;
    m_state.cursor_row = static_cast<int>(row) + 2;
    m_state.cursor_column = 1;
    return true;
}

bool Console::note_counted_panel(
    CounterLine line, std::uint64_t first, std::uint64_t second, HeaderWord header, RecordView record)
{
    // The counter line places the cursor itself, and every pass's panel
    // starts high enough on the screen to fit.
    static_assert(6 + 2 <= lowest_noted_panel_row);
    if (!may_note || !m_notes || !panel_fits(record))
        return false;
    auto columns = counter_line_columns(line, first, second);
    if (columns > static_cast<std::size_t>(screen_columns))
        return false;
    auto row = static_cast<std::size_t>(counter_text(line).row - 1);
    auto index = note({ record.data(), first, second, LineKind::CountedPanel, line, header, static_cast<std::uint8_t>(row) });
    m_notes->latest_ending[row][columns] = index;
    m_notes->rows |= 1u << row;
    note_panel_rows(index, row + 2, record);
    m_state.cursor_row = static_cast<int>(row) + 2 + panel_lines + 1;
    m_state.cursor_column = 1;
    return true;
}

void Console::counted_panel(CounterLine line, std::uint64_t first, std::uint64_t second, HeaderWord header,
    RecordView record, RecordLifetime lifetime)
{
    if (lifetime == RecordLifetime::UntilRelease && note_counted_panel(line, first, second, header, record)) {
        changed();
        return;
    }
    Update update(*this);
    counter_line(line, first, second);
    empty_line();
    record_panel(header, record, lifetime);
}

Console::NotedIndex Console::note(const Noted& noted)
{
    if (m_notes->count == m_notes->noted.size())
        settle();
    m_notes->noted[m_notes->count++] = noted;
    return static_cast<NotedIndex>(m_notes->count);
}

void Console::release_records()
{
    settle();
}

void Console::settle()
{
    if (!may_note || !m_notes || m_notes->rows == 0)
        return;
    for (int row = 0; row < platform::screen_rows; ++row) {
        if ((m_notes->rows & (1u << row)) == 0)
            continue;
        // From the right: each line that ends further left and came later
        // covers everything up to its end.
        auto& latest = m_notes->latest_ending[static_cast<std::size_t>(row)];
        NotedIndex shown = 0;
        int shown_to = screen_columns;
        for (int end = screen_columns; end >= 1; --end) {
            auto index = latest[static_cast<std::size_t>(end)];
            if (index <= shown)
                continue;
            if (shown != 0)
                draw_noted(shown, row, end, shown_to);
            shown = index;
            shown_to = end;
        }
        if (shown != 0)
            draw_noted(shown, row, 0, shown_to);
        latest.fill(0);
    }
    m_notes->rows = 0;
    m_notes->count = 0;
}

void Console::draw_noted(NotedIndex index, int row, int from_column, int to_column)
{
    // The line's cells from column 1 up to to_column, then the part wanted.
    auto const& noted = m_notes->noted[index - 1];
    std::array<std::uint8_t, screen_columns> line {};
    if (noted.kind == LineKind::Counter || (noted.kind == LineKind::CountedPanel && row == noted.top_row)) {
        char text[128];
        auto shown = counter_line_text(noted.counter, noted.first, noted.second, text);
        std::memcpy(line.data(), shown.data(), shown.size());
    } else {
        int line_number = row - noted.top_row - (noted.kind == LineKind::CountedPanel ? 2 : 0);
        RecordView record(noted.record);
        char number[24];
        auto label = panel_label(noted.header, line_number);
        auto value = panel_value(record, line_number, number);
        std::memcpy(line.data(), label.data(), panel_label_columns);
        std::memcpy(line.data() + panel_label_columns, value.data(), value.size());
        std::memset(line.data() + panel_label_columns + value.size(), ' ', panel_blanks_after(line_number));
    }
    std::memcpy(&m_state.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(from_column)],
        line.data() + from_column, static_cast<std::size_t>(to_column - from_column));
}

const platform::ScreenState& Console::state()
{
    settle();
    return m_state;
}

void Console::show_exactly()
{
    settle();
    m_terminal.show(m_state, platform::Frame::Exact);
}

void Console::finish()
{
    settle();
    m_terminal.finish(m_state);
}

std::string_view free_format(std::int64_t value, std::span<char, 24> buffer)
{
    char* at = buffer.data();
    *at++ = value < 0 ? '-' : ' ';
    at = put_decimal(at, magnitude_of(value));
    *at++ = ' ';
    return std::string_view(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer)
{
    // Digits from the right, a comma before every fourth.
    char* end = buffer.data() + buffer.size();
    char* at = end;
    auto magnitude = magnitude_of(value);
    int digits = 0;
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
    int used = console.cursor_column() - 1;
    int blanks = 14 - used % 14;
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

void show_export_counter_line(Console& console, std::uint64_t users_read)
{
    console.counter_line(Console::CounterLine::Export, users_read, 0);
}

void show_change_list_counter_line(Console& console, std::uint64_t entries_read)
{
    Console::Update update(console);
    console.place_cursor(4, 1);
    console.write_item("Total Required Changes: ");
    char number[24];
    console.write_item(free_format(static_cast<std::int64_t>(entries_read), number));
    console.end_line();
}

void show_check_counter_line(Console& console, std::uint64_t users_examined, std::uint64_t updates_made)
{
    console.counter_line(Console::CounterLine::Check, users_examined, updates_made);
}

void show_rebuild_counter_line(Console& console, std::uint64_t written, std::uint64_t deleted)
{
    console.counter_line(Console::CounterLine::Rebuild, written, deleted);
}

void show_record_panel(Console& console, HeaderWord header, RecordView record, RecordLifetime lifetime)
{
    console.record_panel(header, record, lifetime);
}

void show_export_step(Console& console, std::uint64_t users_read, RecordView record, RecordLifetime lifetime)
{
    console.counted_panel(Console::CounterLine::Export, users_read, 0, HeaderWord::read, record, lifetime);
}

void show_check_step(
    Console& console, std::uint64_t users_examined, std::uint64_t updates_made, RecordView record, RecordLifetime lifetime)
{
    console.counted_panel(Console::CounterLine::Check, users_examined, updates_made, HeaderWord::read, record, lifetime);
}

void show_rebuild_step(
    Console& console, std::uint64_t written, std::uint64_t deleted, RecordView record, RecordLifetime lifetime)
{
    console.counted_panel(Console::CounterLine::Rebuild, written, deleted, HeaderWord::copied, record, lifetime);
}

}

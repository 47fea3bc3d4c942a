#pragma once

#include "kavusers/record.hpp"
#include "platform/buffers.hpp"
#include "platform/terminal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kavusers {

enum class HeaderWord : std::uint8_t { read, changed, copied, deleted };

// How the console keeps its model between the states that are shown. Both
// give the same cells, cursor and offers to the terminal at every point where
// a state is shown or read.
enum class Upkeep {
    // Every operation writes its cells at once.
    Exact,
    // A record panel or counter line that fits its rows (no wrap, no scroll)
    // is noted per row and drawn into the cells only when a state is needed:
    // a frame is due, the state is read, another operation writes cells, or
    // the records it refers to are released. Everything else is exact.
    Lazy,
};

// Whether a record handed to the screen outlives the call.
enum class RecordLifetime {
    // It may change or go once the call returns: drawn at once.
    UntilReturn,
    // It stays unchanged where it is until the console's release_records().
    UntilRelease,
};

// The 80x25 text screen: every screen change of the program goes through
// these operations, and the terminal only ever shows this model.
class Console {
public:
    explicit Console(platform::Terminal& terminal, Upkeep upkeep = Upkeep::Lazy);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void clear_screen();
    void place_cursor(int row, int column);

    // The cursor exactly as it stands, a pending wrap past column 80 included,
    // so that it can be put back after a line was written elsewhere.
    struct Cursor {
        int row;
        int column;
    };
    Cursor cursor() const { return { m_state.cursor_row, m_state.cursor_column }; }
    void restore_cursor(Cursor cursor);
    // Writes bytes unchanged; past column 80 the text goes on at column 1 of
    // the next row, scrolling as a line end does.
    void write_text(std::span<const std::uint8_t> text);
    void write_text(std::string_view text);
    // One item of a line under the fit rule: when the cursor is not in column
    // 1 and the item does not fit in the rest of the row, the line is ended
    // first.
    void write_item(std::span<const std::uint8_t> item);
    void write_item(std::string_view item);
    // Column 1 of the next row; below row 24 rows 1 to 24 scroll up by one and
    // row 25 stays as it is.
    void end_line();
    void empty_line() { end_line(); }
    // The shape of every panel line: a label, a value and a run of blanks,
    // each an item under the fit rule, then a line end.
    void write_panel_line(std::string_view label, std::span<const std::uint8_t> value, std::size_t blanks);

    // The seven lines of a record panel from the cursor on (see
    // show_record_panel).
    void record_panel(HeaderWord header, RecordView record, RecordLifetime lifetime);
    // A counter line at its row: place cursor, the text with its counts in the
    // count picture, end line. `second` is not shown by the export line.
    enum class CounterLine : std::uint8_t { Export, Check, Rebuild };
    void counter_line(CounterLine line, std::uint64_t first, std::uint64_t second);
    // What a pass shows for one record: the counter line, an empty line and
    // the record panel, offered to the terminal once.
    void counted_panel(CounterLine line, std::uint64_t first, std::uint64_t second, HeaderWord header,
        RecordView record, RecordLifetime lifetime);

    // Draws every line still noted by reference to its record; from then on
    // the records handed over with RecordLifetime::UntilRelease may change.
    void release_records();

    // Shows the current state on the terminal now, not coalesced.
    void show_exactly();
    // The end of the run: the terminal's last, exact picture.
    void finish();

    // The model as it stands (every noted line drawn).
    const platform::ScreenState& state();
    int cursor_row() const { return m_state.cursor_row; }
    int cursor_column() const { return m_state.cursor_column; }

    // Holds back the terminal while a line or panel is being built, so that it
    // is offered the state once, when the whole piece stands.
    class Update {
    public:
        explicit Update(Console& console)
            : m_console(console)
        {
            ++m_console.m_update_depth;
        }
        ~Update()
        {
            if (--m_console.m_update_depth == 0)
                m_console.changed();
        }
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;

    private:
        Console& m_console;
    };

    // Releases the records at the end of a pass, however it ends: its records
    // lie in a read buffer that goes with the file.
    class RecordScope {
    public:
        explicit RecordScope(Console& console)
            : m_console(console)
        {
        }
        ~RecordScope() { m_console.release_records(); }
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;

    private:
        Console& m_console;
    };

private:
    enum class LineKind : std::uint8_t { Panel, Counter, CountedPanel };
    // Lines noted instead of drawn: a panel (one line per row from top_row
    // on), a counter line (on top_row) or both (the counter line on top_row,
    // the panel two rows below).
    struct Noted {
        const std::uint8_t* record;
        std::uint64_t first;
        std::uint64_t second;
        LineKind kind;
        CounterLine counter;
        HeaderWord header;
        std::uint8_t top_row; // 0-based
    };
    using NotedIndex = std::uint16_t;
    static_assert(platform::noted_screen_lines < 0xFFFF);
    // Where the platform gives no room for notes, every line is drawn at once.
    static constexpr bool may_note = platform::noted_screen_lines > 0;
    struct Notes;

    bool note_panel(HeaderWord header, RecordView record);
    bool note_counter_line(CounterLine line, std::uint64_t first, std::uint64_t second);
    bool note_counted_panel(
        CounterLine line, std::uint64_t first, std::uint64_t second, HeaderWord header, RecordView record);
    // Whether every line of a record's panel fits a row.
    static bool panel_fits(RecordView record);
    static std::size_t counter_line_columns(CounterLine line, std::uint64_t first, std::uint64_t second);
    void note_panel_rows(NotedIndex index, std::size_t first_row, RecordView record);
    NotedIndex note(const Noted& noted);
    // Draws every noted line into the cells.
    void settle();
    void draw_noted(NotedIndex index, int row, int from_column, int to_column);
    void write_record_panel_exactly(HeaderWord header, RecordView record);
    void scroll_if_below();
    void changed()
    {
        if (m_update_depth == 0 && m_terminal.frame_due()) {
            settle();
            m_terminal.show(m_state, platform::Frame::MayCoalesce);
        }
    }

    platform::Terminal& m_terminal;
    Upkeep m_upkeep;
    platform::ScreenState m_state;
    int m_update_depth = 0;

    // Only for Upkeep::Lazy; large, so on the heap.
    std::unique_ptr<Notes> m_notes;
};

// " 20 ", " 0 ", "-1 ": the sign position, the digits, one space.
std::string_view free_format(std::int64_t value, std::span<char, 24> buffer);
// "###,###": seven characters, right-aligned with thousands commas; a value
// too wide for it is written whole behind a "%".
std::string_view count_picture(std::int64_t value, std::span<char, 32> buffer);
// The print-zone form of the last-resort message: both numbers in free
// format, the second starting at the next 14-column zone.
void show_error_numbers(Console& console, std::int64_t error_number, std::int64_t line_number);

void show_title_block(Console& console);
void show_export_counter_line(Console& console, std::uint64_t users_read);
void show_change_list_counter_line(Console& console, std::uint64_t entries_read);
void show_check_counter_line(Console& console, std::uint64_t users_examined, std::uint64_t updates_made);
void show_rebuild_counter_line(Console& console, std::uint64_t written, std::uint64_t deleted);
// Seven lines from the cursor on; the cursor ends in column 1 below the panel.
void show_record_panel(
    Console& console, HeaderWord header, RecordView record, RecordLifetime lifetime = RecordLifetime::UntilReturn);
// A pass's lines for one record, offered once: the export counter line (users
// read), an empty line and the "READ:" panel; the check counter line (users
// examined, updates made), an empty line and the "READ:" panel; the rebuild
// counter line (written, deleted), an empty line and the "COPIED:" panel.
void show_export_step(Console& console, std::uint64_t users_read, RecordView record, RecordLifetime lifetime);
void show_check_step(
    Console& console, std::uint64_t users_examined, std::uint64_t updates_made, RecordView record, RecordLifetime lifetime);
void show_rebuild_step(
    Console& console, std::uint64_t written, std::uint64_t deleted, RecordView record, RecordLifetime lifetime);
inline void show_record_panel(Console& console, HeaderWord header, const UserRecord& record)
{
    show_record_panel(console, header, record.view());
}

// Record n where it lies in the file's read buffer, for panels that keep it
// by reference: before the buffer is filled again, the console draws every
// panel that still refers to it. `records` is the RecordFile, or the
// RecordCopier that reads it.
template <typename Records>
platform::Result<RecordView> read_for_panels(Console& console, Records& records, RecordNumber n)
{
    if (!records.buffered(n))
        console.release_records();
    return records.read_in_place(n);
}

inline constexpr std::string_view title_line = "Corvane User Tracking - version 1.0";
inline constexpr std::string_view credit_line = "Exports and updates the BBS user file USERS.BBS";

}

// The screen model cell by cell: console operations, number formats, the
// counter lines and the record panel.
#include "kavusers/screen.hpp"
#include "support/fakes.hpp"
#include "support/users.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace test_support;
using kavusers::Console;

namespace {

struct Screen {
    // Must stay ahead of console, which is built on it: members are initialised in the order of
    // their declaration.
    ModelTerminal terminal;
    Console console { terminal };
    // Rows count from 1 here, while the cells of last() count from 0. Spaces at the end of a row
    // are not part of the text, so tests that care about them look at the cells.
    std::string row(int r) const { return terminal.row(r); }
    // Column 81 is a valid answer: the row is full and the wrap still pending.
    std::pair<int, int> cursor() const { return { terminal.last().cursor_row, terminal.last().cursor_column }; }
};

}

TEST(ScreenFormats, FreeFormatNumber)
{
    struct Case {
        std::int64_t value;
        const char* text;
    } const cases[] = { { 20, " 20 " }, { 0, " 0 " }, { -1, "-1 " }, { 300, " 300 " }, { -32768, "-32768 " } };
    // A number that isn't negative has a space where the minus would stand, and each number is
    // followed by one space. The longest 64-bit value, 20 characters with its sign, still leaves
    // room in the buffer for that.
    for (auto const& c : cases) {
        char buffer[24];
        EXPECT_EQ(kavusers::free_format(c.value, buffer), c.text);
    }
}

TEST(ScreenFormats, CountPicture)
{
    struct Case {
        std::int64_t value;
        const char* text;
    } const cases[] = {
        { 0, "      0" },
        { 5, "      5" },
        { 999, "    999" },
        { 1000, "  1,000" },
        { 12345, " 12,345" },
        { 999999, "999,999" },
        { 1000000, "%1,000,000" },
        { 1234567, "%1,234,567" },
        { -5, "     -5" },
        { -999999, "%-999,999" },
    };
    // The picture is seven columns wide, commas and minus included. What needs more is written in
    // full behind a percent sign: 999,999 just fits, while -999,999 takes eight columns and gets
    // the sign.
    for (auto const& c : cases) {
        char buffer[32];
        EXPECT_EQ(kavusers::count_picture(c.value, buffer), c.text) << c.value;
    }
}

TEST(ScreenConsole, TextPastColumn80GoesOnAtTheNextRow)
{
    Screen s;
    s.console.clear_screen();
    // Stops one column short of the edge, so the next text has its first letter in column 80 and
    // its second on the row below.
    s.console.write_text(std::string(79, 'a'));
    EXPECT_EQ(s.cursor(), std::pair(1, 80));
    s.console.write_text("bc");
    EXPECT_EQ(s.row(1), std::string(79, 'a') + "b");
    EXPECT_EQ(s.row(2), "c");
    EXPECT_EQ(s.cursor(), std::pair(2, 2));
    // A full row leaves the line end pending: ending the line then takes one row, not two.
    s.console.place_cursor(5, 1);
    s.console.write_text(std::string(80, 'x'));
    s.console.end_line();
    EXPECT_EQ(s.cursor(), std::pair(6, 1));
}

// A line written elsewhere and the cursor put back: the next text lands where
// it would have without that line, a pending wrap past column 80 included.
TEST(ScreenConsole, ACursorPutBackKeepsItsPendingWrap)
{
    Screen s;
    s.console.clear_screen();
    s.console.place_cursor(10, 1);
    s.console.write_text(std::string(80, 'x'));
    auto cursor = s.console.cursor();
    // 81 isn't a place on the screen but the mark of a full row whose wrap hasn't happened yet.
    EXPECT_EQ(cursor.column, 81);
    s.console.place_cursor(6, 1);
    s.console.write_text("elsewhere");
    s.console.end_line();
    // The pending state must come back along with the position. If the cursor returned to column
    // 80 instead, the y would overwrite the last x.
    s.console.restore_cursor(cursor);
    EXPECT_EQ(s.cursor(), std::pair(10, 81));
    s.console.write_text("y");
    EXPECT_EQ(s.row(10), std::string(80, 'x'));
    EXPECT_EQ(s.row(11), "y");
    EXPECT_EQ(s.row(6), "elsewhere");
}

TEST(ScreenConsole, FitRuleMovesAnItemThatDoesNotFitToTheNextRow)
{
    Screen s;
    s.console.clear_screen();
    // Unlike write_text, which breaks a text at column 80, write_item keeps an item in one piece
    // where it can.
    s.console.write_item(std::string(70, 'a'));
    s.console.write_item("0123456789"); // exactly the 10 columns left
    EXPECT_EQ(s.row(1), std::string(70, 'a') + "0123456789");
    s.console.place_cursor(3, 75);
    s.console.write_item("123456"); // exactly the 6 columns left
    EXPECT_EQ(s.row(3), std::string(74, ' ') + "123456");
    // Columns 75 to 80 hold six characters, so the seven go to row 5 as a whole and row 4 stays
    // empty.
    s.console.place_cursor(4, 75);
    s.console.write_item("1234567"); // one too many
    EXPECT_EQ(s.row(4), "");
    EXPECT_EQ(s.row(5), "1234567");
    // In column 1 a long item is written at once and wraps.
    s.console.place_cursor(6, 1);
    s.console.write_item(std::string(85, 'z'));
    EXPECT_EQ(s.row(6), std::string(80, 'z'));
    EXPECT_EQ(s.row(7), "zzzzz");
}

TEST(ScreenConsole, LineEndOnRow24ScrollsRows1To24AndLeavesRow25)
{
    Screen s;
    s.console.clear_screen();
    for (int r = 1; r <= 24; ++r) {
        // The rows are placed one by one and never ended, so filling the screen doesn't scroll it.
        s.console.place_cursor(r, 1);
        s.console.write_text("row " + std::to_string(r));
    }
    s.console.place_cursor(25, 1);
    s.console.write_text("status");
    s.console.place_cursor(24, 10);
    // The cursor's column doesn't matter: row 24 is cleared by the scroll and the cursor returns
    // to its first column.
    s.console.end_line();
    EXPECT_EQ(s.row(1), "row 2");
    EXPECT_EQ(s.row(23), "row 24");
    EXPECT_EQ(s.row(24), "");
    EXPECT_EQ(s.row(25), "status");
    EXPECT_EQ(s.cursor(), std::pair(24, 1));
    // Ending a line on row 25 scrolls the same way.
    s.console.place_cursor(25, 3);
    // The cursor comes from row 25 but ends on row 24, outside the status row, which keeps its
    // text.
    s.console.end_line();
    EXPECT_EQ(s.row(1), "row 3");
    EXPECT_EQ(s.row(25), "status");
    EXPECT_EQ(s.cursor(), std::pair(24, 1));
}

TEST(ScreenLines, CounterLinesCoverEarlierCountsExactly)
{
    Screen s;
    s.console.clear_screen();
    // The line goes to row 4 wherever the cursor stands and leaves it at the start of row 5, so
    // repeated calls write over each other.
    kavusers::show_export_counter_row(s.console, 9);
    EXPECT_EQ(s.row(4), "Total Users Read:       9");
    kavusers::show_export_counter_row(s.console, 10);
    EXPECT_EQ(s.row(4), "Total Users Read:      10");
    EXPECT_EQ(s.cursor(), std::pair(5, 1));
    kavusers::show_check_counter_row(s.console, 1234567, 3);
    EXPECT_EQ(s.row(4), "Total Users Checked: %1,234,567   Updated:       3");
    // This line covers 28 columns, its last space included. The 567 of %1,234,567 begins in column
    // 29 and is therefore still to be seen.
    kavusers::show_change_list_counter_row(s.console, 12);
    // The shorter line leaves the rest of the longer one standing.
    EXPECT_EQ(s.row(4), "Total Required Changes:  12 567   Updated:       3");
    // The rebuild line has its own place on row 6, so row 4 keeps what the calls before it wrote.
    kavusers::show_rebuild_counter_row(s.console, 1, 0);
    EXPECT_EQ(s.row(6), "Total Users Re-Written:       1     Deleted       0");
    EXPECT_EQ(s.cursor(), std::pair(7, 1));
}

TEST(ScreenLines, ErrorNumbersGoToPrintZones)
{
    Screen s;
    s.console.clear_screen();
    // Zones are 14 columns wide. " 5 " ends in column 3, so the second number starts in column 15
    // with the space for its sign, and the 0 itself stands in column 16.
    kavusers::show_error_numbers(s.console, 5, 0);
    EXPECT_EQ(s.row(1), " 5" + std::string(13, ' ') + "0");
    EXPECT_EQ(s.cursor(), std::pair(2, 1));
    // From column 60 the first number ends in column 62. The next zone would begin in column 71
    // with fewer than 14 columns left, so the second number goes to the next row.
    s.console.place_cursor(3, 60);
    kavusers::show_error_numbers(s.console, 61, 20);
    EXPECT_EQ(s.row(3), std::string(59, ' ') + " 61");
    EXPECT_EQ(s.row(4), " 20");
}

TEST(ScreenPanel, SevenRowsWithTheFieldsOfTheRecord)
{
    Screen s;
    s.console.clear_screen();
    s.console.place_cursor(6, 1);
    // Security is shown as a signed 16-bit number, so 0xFFFF reads -1. The password appears as one
    // star for each character.
    auto user = User("FIRST USER").from("Anytown").password("abcd").time("60").phone("555-0100").security(0xFFFF);
    kavusers::show_record_panel(s.console, kavusers::HeaderWord::copied, user);
    EXPECT_EQ(s.row(6), "COPIED:   Name....: FIRST USER");
    EXPECT_EQ(s.row(7), "          From....: Anytown");
    EXPECT_EQ(s.row(8), "          Password: ****");
    EXPECT_EQ(s.row(9), "          Time....: 60");
    EXPECT_EQ(s.row(10), "          Phone...: 555-0100");
    EXPECT_EQ(s.row(11), "          Security: -1");
    EXPECT_EQ(s.row(12), "          Deleted.: NO");
    // The panel starts at the cursor's row and takes seven rows, 6 to 12, so a panel shown next
    // would follow directly below.
    EXPECT_EQ(s.cursor(), std::pair(13, 1));
    // The 20 spaces are really written: cells, not just an end of text.
    EXPECT_EQ(s.terminal.last().cells[5][20 + 10 + 19], ' ');
}

TEST(ScreenPanel, ShorterValuesOverALongerPanelLeaveTheOldTailBeyondTheSpaces)
{
    Screen s;
    s.console.clear_screen();
    auto longer = User(std::string(35, 'L')).password("secret").security(32768).deleted();
    s.console.place_cursor(6, 1);
    kavusers::show_record_panel(s.console, kavusers::HeaderWord::read, longer);
    EXPECT_EQ(s.row(11), "          Security: -32768");
    EXPECT_EQ(s.row(12), "          Deleted.: YES");
    // Back to the same row, so that the second panel lies over the first and shows how far its
    // spaces reach.
    s.console.place_cursor(6, 1);
    kavusers::show_record_panel(s.console, kavusers::HeaderWord::deleted, User("SHORT").security(0));
    // 20 + 5 + 20 columns are covered; the first name's last 10 characters stay in columns 46 to 55.
    EXPECT_EQ(s.row(6), "DELETED:  Name....: SHORT" + std::string(20, ' ') + std::string(10, 'L'));
    // No password means no stars, and the spaces wipe out the six of the panel before.
    EXPECT_EQ(s.row(8), "          Password:");
    EXPECT_EQ(s.row(11), "          Security:  0");
    EXPECT_EQ(s.row(12), "          Deleted.: NO");
}

TEST(ScreenPanel, DamagedNameLengthPushesTheSpacesToTheNextRow)
{
    Screen s;
    s.console.clear_screen();
    s.console.place_cursor(6, 1);
    // Byte 0 holds the length of the name. Setting it to 45 makes the panel take eight bytes more
    // than the 37 letters, from what follows them in the record.
    auto damaged = User(std::string(37, 'N')).byte(0, 45);
    kavusers::show_record_panel(s.console, kavusers::HeaderWord::read, damaged);
    // 45 bytes of name: 20 + 45 = 65 columns, so the 20 spaces go to the next row.
    EXPECT_EQ(s.row(6), "READ:     Name....: " + std::string(37, 'N'));
    // One row more than for a sound record, because 65 + 20 columns don't fit 80 and the spaces
    // are moved as one item.
    EXPECT_EQ(s.terminal.last().cursor_row, 14);
    EXPECT_EQ(s.row(7), "");
    // Row 7 looks empty, but its first 20 cells were written by the moved spaces.
    EXPECT_EQ(s.terminal.last().cells[6][19], ' ');
    EXPECT_EQ(s.row(8), "          From....:");
}

TEST(ScreenPanel, ControlBytesOfANameAreCellsLikeAnyOther)
{
    Screen s;
    s.console.clear_screen();
    s.console.place_cursor(6, 1);
    // Nine bytes, which must fill the nine cells from index 20 on. A console that acted on them
    // would clear the screen, move the cursor or sound the bell.
    kavusers::show_record_panel(s.console, kavusers::HeaderWord::read, User("A\x1b[2J\r\n\x07Z"));
    auto const& row = s.terminal.last().cells[5];
    EXPECT_EQ(row[20], 'A');
    EXPECT_EQ(row[21], 0x1b);
    EXPECT_EQ(row[25], '\r');
    EXPECT_EQ(row[26], '\n');
    EXPECT_EQ(row[27], 0x07);
    EXPECT_EQ(row[28], 'Z');
    // The carriage return and line feed moved nothing, so the next label is on the row right
    // below.
    EXPECT_EQ(s.row(7), "          From....:");
}

namespace {

// Where the records handed to a console lie: a buffer of a few records,
// filled over and over and scribbled over after telling its place, as a
// record file's read buffer is; or a loose record, scribbled over as soon as
// the call that took it returns.
struct RecordSource {
    std::array<kavusers::UserRecord, 16> buffer;
    // The slot the next record goes into; equal to the buffer's size when all slots are used.
    std::size_t next = 0;
    // Each view from hold points to this member, so the source must stay where it is while a
    // console may still use such a view.
    kavusers::RecordPlace place;
    kavusers::UserRecord loose;

    void refill()
    {
        // Has to come before the bytes are overwritten. It is the last moment at which a console
        // that has put off its writing can still fetch what the views show.
        place.before_change();
        for (auto& record : buffer)
            record.bytes.fill('#');
        next = 0;
    }
    kavusers::RecordView hold(const kavusers::UserRecord& record)
    {
        // After 16 records the buffer starts again from the front, which makes all views handed
        // out earlier invalid.
        if (next == buffer.size())
            refill();
        buffer[next] = record;
        return kavusers::RecordView(buffer[next++].bytes.data(), &place);
    }
};

// One random screen operation, the same for both consoles given the same
// draw. Records come from `pool`, through `source`.
void random_operation(
    Console& console, std::mt19937& random, const std::vector<kavusers::UserRecord>& pool, RecordSource& source)
{
    // The two consoles stay in step only if both runs take the same draws in the same order. No
    // draw or choice here may therefore depend on the state of the console.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    switch (below(12)) {
    case 0:
        if (below(20) == 0)
            console.clear_screen();
        break;
    case 1:
        console.place_cursor(1 + below(25), below(4) == 0 ? 1 + below(80) : 1);
        break;
    case 2:
        console.empty_line();
        break;
    case 3:
        console.write_item(std::string(static_cast<std::size_t>(below(90)), static_cast<char>('a' + below(26))));
        break;
    case 4:
        // Refills at odd moments too, with the buffer partly used, and not just when it is full.
        source.refill();
        break;
    case 5: {
        // 999,999 is the last count that fits the picture and 1,000,000 the first behind a percent
        // sign, so the lines change their length between calls.
        std::uint64_t values[] = { static_cast<std::uint64_t>(below(1000)), 999'999, 1'000'000,
            static_cast<std::uint64_t>(random()) * 1000u, 1ull << 62 };
        auto first = values[below(5)], second = values[below(5)];
        switch (below(4)) {
        case 0:
            kavusers::show_export_counter_row(console, first);
            break;
        case 1:
            kavusers::show_check_counter_row(console, first, second);
            break;
        case 2:
            kavusers::show_rebuild_counter_row(console, first, second);
            break;
        default:
            kavusers::show_change_list_counter_row(console, static_cast<std::uint64_t>(below(400)));
            break;
        }
        break;
    }
    // Seven draws in twelve end here, so steps with a record are the most frequent and often
    // follow one another directly.
    default: {
        auto header = static_cast<kavusers::HeaderWord>(below(4));
        auto const& chosen = pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))];
        bool loose = below(5) == 0;
        if (loose)
            source.loose = chosen;
        // The loose record's view is made without the source's place, so no warning comes before
        // its bytes change: whatever a console needs from it must be taken during the call.
        auto record = loose ? source.loose.view() : source.hold(chosen);
        std::uint64_t counts[] = { static_cast<std::uint64_t>(below(2000)), 999'999, 1'000'000, 1ull << 62 };
        auto count = counts[below(4)];
        switch (below(6)) {
        case 0:
            kavusers::show_export_step(console, count, record);
            break;
        case 1:
            kavusers::show_check_step(console, count, static_cast<std::uint64_t>(below(300)), record);
            break;
        case 2:
            kavusers::show_rebuild_step(console, count, count / 3, record);
            break;
        default:
            kavusers::show_record_panel(console, header, record);
            break;
        }
        // Spoils the loose record at once. A console that kept the view instead of the bytes would
        // later show # characters and differ from the exact one.
        source.loose.bytes.fill('#');
        break;
    }
    }
}

}

TEST(ScreenUpkeep, DeferredAndExactAgreeAtEveryFrameAndEveryReadOfTheState)
{
    // Records with lengths around the widest value a deferred row takes (40),
    // damaged ones and zig-zag ones.
    auto pool = generated_users(1, 40, Variation::Damaged);
    auto zig_zag = generated_users(2, 20, Variation::ZigZag);
    pool.insert(pool.end(), zig_zag.begin(), zig_zag.end());
    // Names of 36 to 44 characters lie on both sides of the 40, and the second text, six shorter,
    // runs from 30 to 38.
    for (std::uint8_t length = 36; length <= 44; ++length)
        pool.push_back(User(std::string(length, 'W')).from(std::string(length - 6, 'F')).byte(69, length).security(9));

    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 draw(seed);
        // Numbers of the offers at which a terminal takes a frame, rising with gaps of 1 to 150.
        // They vary with the seed, so the deferred console is caught at ever different stages of
        // its work.
        std::vector<std::uint64_t> frames;
        for (std::uint64_t offer = 1; offer < 3000; offer += 1 + draw() % 150)
            frames.push_back(offer);
        // Both terminals get the same list, so frame i is taken at the same offer on either side.
        ModelTerminal exact_terminal(frames), deferred_terminal(frames);
        Console exact(exact_terminal, kavusers::Upkeep::Exact), deferred(deferred_terminal, kavusers::Upkeep::Deferred);
        exact.clear_screen();
        deferred.clear_screen();
        // Two generators with one seed give both consoles the same operations. The frame list has
        // its own generator and takes no draws from them.
        std::mt19937 exact_random(seed), deferred_random(seed);
        // One source for each console, so that a refill for one doesn't change the bytes the other
        // still looks at.
        RecordSource exact_source, deferred_source;
        for (int step = 0; step < 2000; ++step) {
            random_operation(exact, exact_random, pool, exact_source);
            random_operation(deferred, deferred_random, pool, deferred_source);
            // The state is read four times for each seed, after steps 499, 999, 1499 and 1999,
            // with long stretches between in which the deferred console is left to itself.
            if (step % 500 == 499) {
                ASSERT_TRUE(same_state(exact.state(), deferred.state())) << "step " << step;
            }
        }
        // Both are finished before the last screens are compared, so that work still put off has
        // reached the terminal.
        exact.finish();
        deferred.finish();
        // Checked first because frames are chosen by offer number: with differing offer counts,
        // the comparison of frames would say nothing.
        ASSERT_EQ(exact_terminal.offers(), deferred_terminal.offers());
        // An ASSERT and not an EXPECT, since the loop below uses one index for both lists.
        ASSERT_EQ(exact_terminal.frames().size(), deferred_terminal.frames().size());
        for (std::size_t i = 0; i < exact_terminal.frames().size(); ++i)
            ASSERT_TRUE(same_state(exact_terminal.frames()[i], deferred_terminal.frames()[i])) << "frame " << i + 1;
        ASSERT_TRUE(same_state(exact_terminal.last(), deferred_terminal.last()))
            << platform::final_screen_text(exact_terminal.last()) << "----\n"
            << platform::final_screen_text(deferred_terminal.last());
    }
}

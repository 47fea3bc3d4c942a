#include "kavusers/deferred_drawing.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kavusers {

using platform::screen_columns;

namespace {

// A panel from here down would scroll at its last line end.
constexpr int lowest_deferred_panel_row = scroll_bottom_row - panel_rows;
// A longer value pushes its blanks, or itself, to the next row.
constexpr std::size_t longest_deferred_value = screen_columns - panel_label_columns - panel_blanks;

}

// The rows, and the keeper of their panels' records for the place they lie
// in.
struct DeferredDrawing::Rows final : RecordKeeper {
    explicit Rows(DeferredDrawing& drawing)
        : drawing(drawing)
    {
    }
    void let_go() override
    {
        drawing.draw_deferred();
        drawing.m_place = nullptr;
    }

    DeferredDrawing& drawing;
    std::array<Deferred, platform::deferred_panels> deferred;
    std::size_t count = 0;
    // For each row and each column a deferred row ends at: the latest one
    // (index + 1, 0 for none) that covers that row from column 1 up to there.
    // A row's cells are then, column by column, those of the latest one that
    // reaches them.
    std::array<std::array<DeferredIndex, platform::screen_columns + 1>, platform::screen_rows> latest_ending {};
    std::uint32_t rows = 0; // bit r: row r (0-based) has deferred rows
};

DeferredDrawing::DeferredDrawing(ScreenModel& model, Upkeep upkeep)
    : m_model(model)
{
    if constexpr (may_defer) {
        if (upkeep == Upkeep::Deferred)
            m_rows = std::unique_ptr<Rows>(new Rows(*this)); // the entries themselves need no zeros
    }
}

DeferredDrawing::~DeferredDrawing()
{
    if (may_defer && m_place != nullptr)
        m_place->forget(*m_rows);
}

bool DeferredDrawing::keeps_from(RecordPlace* place)
{
    if (place == nullptr)
        return false;
    // One place at a time: the panels of the last one are drawn.
    if (m_place != nullptr) {
        draw_deferred();
        m_place->forget(*m_rows);
    }
    place->kept_by(*m_rows);
    m_place = place;
    return true;
}

bool DeferredDrawing::panel_fits(RecordView record)
{
    // The raw length bytes: any of them within the room is also its text's
    // length, since no field's text is cut off by the record's end below 41.
    auto const* bytes = record.data();
    return std::max({ bytes[static_cast<std::size_t>(TextField::name)], bytes[static_cast<std::size_t>(TextField::from)],
               bytes[static_cast<std::size_t>(TextField::password)], bytes[static_cast<std::size_t>(TextField::time)],
               bytes[static_cast<std::size_t>(TextField::phone)] })
        <= longest_deferred_value;
}

inline void DeferredDrawing::defer_panel_rows(DeferredIndex index, std::size_t first_row, RecordView record)
{
    constexpr auto text_row_columns = panel_label_columns + panel_blanks;
    auto* latest = &m_rows->latest_ending[first_row];
    latest[0][text_row_columns + record[static_cast<std::size_t>(TextField::name)]] = index;
    latest[1][text_row_columns + record[static_cast<std::size_t>(TextField::from)]] = index;
    latest[2][text_row_columns + record[static_cast<std::size_t>(TextField::password)]] = index;
    latest[3][text_row_columns + record[static_cast<std::size_t>(TextField::time)]] = index;
    latest[4][text_row_columns + record[static_cast<std::size_t>(TextField::phone)]] = index;
    latest[5][text_row_columns + security_columns(record.security())] = index;
    latest[6][panel_label_columns + 3] = index;
    m_rows->rows |= ((1u << panel_rows) - 1) << first_row;
}

bool DeferredDrawing::defer_panel(HeaderWord header, RecordView record)
{
    auto cursor = m_model.cursor();
    if (!may_defer || !m_rows || cursor.column != 1 || cursor.row > lowest_deferred_panel_row || !panel_fits(record)
        || !keeps(record))
        return false;
    auto row = static_cast<std::size_t>(cursor.row - 1);
    auto index = defer({ record.data(), 0, 0, Kind::Panel, CounterRow::Export, header, static_cast<std::uint8_t>(row) });
    defer_panel_rows(index, row, record);
    m_model.place_cursor_at_row_start(cursor.row + panel_rows);
    return true;
}

bool DeferredDrawing::defer_counter_row(CounterRow counter, std::uint64_t first, std::uint64_t second)
{
    if (!may_defer || !m_rows)
        return false;
    auto columns = counter_row_columns(counter, first, second);
    if (columns > static_cast<std::size_t>(screen_columns))
        return false;
    auto row = static_cast<std::size_t>(counter_text(counter).row - 1);
    auto index = defer({ nullptr, first, second, Kind::Counter, counter, HeaderWord::read, static_cast<std::uint8_t>(row) });
    m_rows->latest_ending[row][columns] = index;
    m_rows->rows |= 1u << row;
    m_model.place_cursor_at_row_start(static_cast<int>(row) + 2);
    return true;
}

bool DeferredDrawing::defer_counted_panel(
    CounterRow counter, std::uint64_t first, std::uint64_t second, RecordView record)
{
    // The counter row places the cursor itself, and every pass's panel
    // starts high enough on the screen to fit.
    static_assert(6 + 2 <= lowest_deferred_panel_row);
    if (!may_defer || !m_rows || !panel_fits(record))
        return false;
    auto columns = counter_row_columns(counter, first, second);
    if (columns > static_cast<std::size_t>(screen_columns) || !keeps(record))
        return false;
    auto row = static_cast<std::size_t>(counter_text(counter).row - 1);
    auto index = defer({ record.data(), first, second, Kind::CountedPanel, counter, panel_header(counter),
        static_cast<std::uint8_t>(row) });
    m_rows->latest_ending[row][columns] = index;
    m_rows->rows |= 1u << row;
    defer_panel_rows(index, row + 2, record);
    m_model.place_cursor_at_row_start(static_cast<int>(row) + 2 + panel_rows + 1);
    return true;
}

DeferredDrawing::DeferredIndex DeferredDrawing::defer(const Deferred& deferred)
{
    if (m_rows->count == m_rows->deferred.size())
        draw_deferred();
    m_rows->deferred[m_rows->count++] = deferred;
    return static_cast<DeferredIndex>(m_rows->count);
}

void DeferredDrawing::draw_deferred()
{
    if (!may_defer || !m_rows || m_rows->rows == 0)
        return;
    for (int row = 0; row < platform::screen_rows; ++row) {
        if ((m_rows->rows & (1u << row)) == 0)
            continue;
        // From the right: each deferred row that ends further left and came
        // later covers everything up to its end.
        auto& latest = m_rows->latest_ending[static_cast<std::size_t>(row)];
        DeferredIndex shown = 0;
        int shown_to = screen_columns;
        for (int end = screen_columns; end >= 1; --end) {
            auto index = latest[static_cast<std::size_t>(end)];
            if (index <= shown)
                continue;
            if (shown != 0)
                draw(shown, row, end, shown_to);
            shown = index;
            shown_to = end;
        }
        if (shown != 0)
            draw(shown, row, 0, shown_to);
        latest.fill(0);
    }
    m_rows->rows = 0;
    m_rows->count = 0;
}

void DeferredDrawing::draw(DeferredIndex index, int row, int from_column, int to_column)
{
    // The row's cells from column 1 up to to_column, then the part wanted.
    auto const& deferred = m_rows->deferred[index - 1];
    std::array<std::uint8_t, screen_columns> cells {};
    if (deferred.kind == Kind::Counter || (deferred.kind == Kind::CountedPanel && row == deferred.top_row)) {
        char text[128];
        auto shown = counter_row_text(deferred.counter, deferred.first, deferred.second, text);
        std::memcpy(cells.data(), shown.data(), shown.size());
    } else {
        int panel_row = row - deferred.top_row - (deferred.kind == Kind::CountedPanel ? 2 : 0);
        RecordView record(deferred.record);
        char number[24];
        auto label = panel_label(deferred.header, panel_row);
        auto value = panel_value(record, panel_row, number);
        std::memcpy(cells.data(), label.data(), panel_label_columns);
        std::memcpy(cells.data() + panel_label_columns, value.data(), value.size());
        std::memset(cells.data() + panel_label_columns + value.size(), ' ', panel_blanks_after(panel_row));
    }
    m_model.put(row + 1, from_column + 1,
        std::span<const std::uint8_t>(cells).subspan(
            static_cast<std::size_t>(from_column), static_cast<std::size_t>(to_column - from_column)));
}

}

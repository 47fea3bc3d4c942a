#pragma once

#include "kavusers/panels.hpp"
#include "kavusers/record.hpp"
#include "kavusers/screen_model.hpp"
#include "platform/buffers.hpp"

#include <cstdint>
#include <memory>

namespace kavusers {

// How the console keeps its model between the states that are shown. Both
// give the same cells, cursor and offers to the terminal at every point where
// a state is shown or read.
enum class Upkeep {
    // Every operation writes its cells at once.
    Exact,
    // A record panel or counter row that fits its rows (no wrap, no scroll)
    // is deferred: kept per row and drawn into the cells only when a state is
    // needed (a frame is due, the state is read, another operation writes
    // cells) or the bytes of the records it shows are about to change.
    // Everything else is exact.
    Deferred,
};

// Where the platform gives no room for deferred rows, every row is drawn at
// once.
inline constexpr bool may_defer = platform::deferred_panels > 0;

// The deferred drawing of a model: panels and counter rows kept and drawn
// into the model's cells on draw_deferred(). A pass shows a panel for every
// record, while only some 30 states a second are shown: most panels are
// covered by the next before anyone sees them, and are never drawn. A
// panel's record is kept where it lies, in a RecordPlace, which has every
// deferred row drawn before those bytes change or go; a record that lies in
// none is drawn at once.
class DeferredDrawing {
public:
    // Defers nothing unless `upkeep` is Upkeep::Deferred.
    DeferredDrawing(ScreenModel& model, Upkeep upkeep);
    ~DeferredDrawing();
    DeferredDrawing(const DeferredDrawing&) = delete;
    DeferredDrawing& operator=(const DeferredDrawing&) = delete;

    // Each keeps its rows and moves the model's cursor as drawing them would,
    // or returns false (nothing kept) when they are to be drawn now: they
    // would wrap or scroll, the record lies in no RecordPlace, or nothing is
    // deferred.
    // The seven rows of a record panel from the cursor on.
    bool defer_panel(HeaderWord header, RecordView record);
    bool defer_counter_row(CounterRow row, std::uint64_t first, std::uint64_t second);
    // A counter row, an empty line and the record panel of the row's pass.
    bool defer_counted_panel(CounterRow row, std::uint64_t first, std::uint64_t second, RecordView record);

    // Draws every deferred row into the model's cells.
    void draw_deferred();

private:
    // Whether a panel of `record` may be kept: it lies in a place, which
    // from now on tells this drawing before it changes. Inline: asked for
    // every record, nearly always of the place of the record before.
    bool keeps(RecordView record)
    {
        auto* place = record.place();
        return place == m_place ? place != nullptr : keeps_from(place);
    }
    bool keeps_from(RecordPlace* place);

    enum class Kind : std::uint8_t { Panel, Counter, CountedPanel };
    // A panel (one row each from top_row on), a counter row (on top_row) or
    // both (the counter row on top_row, the panel two rows below).
    struct Deferred {
        const std::uint8_t* record;
        std::uint64_t first;
        std::uint64_t second;
        Kind kind;
        CounterRow counter;
        HeaderWord header;
        std::uint8_t top_row; // 0-based
    };
    using DeferredIndex = std::uint16_t;
    static_assert(platform::deferred_panels < 0xFFFF);
    struct Rows;

    // Whether every row of a record's panel fits its row.
    static bool panel_fits(RecordView record);
    void defer_panel_rows(DeferredIndex index, std::size_t first_row, RecordView record);
    DeferredIndex defer(const Deferred& deferred);
    void draw(DeferredIndex index, int row, int from_column, int to_column);

    ScreenModel& m_model;
    // Only for Upkeep::Deferred; large, so on the heap.
    std::unique_ptr<Rows> m_rows;
    // Where the records of deferred panels lie.
    RecordPlace* m_place = nullptr;
};

}

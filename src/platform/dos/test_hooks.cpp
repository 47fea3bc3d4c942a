// The test build's hooks: the screen dumps, the stack's depth and the
// recording speaker that the DOS tests read. Only test builds of the
// programs link this file; the shipped KAVUSERS.EXE links no_test_hooks.cpp
// instead. A dump or report that cannot be written answers nothing here:
// the test that reads it finds it missing or short.
#include "platform/dos/dos_file_calls.hpp"
#include "platform/dos/screen_dos.hpp"
#include "platform/dos/speaker_dos.hpp"
#include "platform/runtime.hpp"

namespace dos {

void dump_screen_if_asked(DumpMoment moment)
{
    char name[80];
    if (!environment(screen_dump_variable, name, sizeof name))
        return;
    TextScreen screen;
    Handle handle;
    bool first = moment == DumpMoment::FinalScreen;
    // The dump at the exit follows the final screen's, or stands alone when
    // the run ended before one.
    if (first || open_file(name, Access::read_write, handle)) {
        if (create_or_truncate(name, handle))
            return;
    }
    std::uint64_t at = first ? 0 : 4002;
    u8 row_bytes[160 + 2];
    for (int r = 1; r <= platform::screen_rows; ++r) {
        for (int c = 1; c <= platform::screen_columns; ++c) {
            auto word = screen.word(r, c);
            row_bytes[(c - 1) * 2] = static_cast<u8>(word);
            row_bytes[(c - 1) * 2 + 1] = static_cast<u8>(word >> 8);
        }
        (void)write_at(handle, at + static_cast<std::uint64_t>(r - 1) * 160, std::span(row_bytes, 160));
    }
    int row = 0, column = 0;
    screen.cursor(row, column);
    row_bytes[0] = static_cast<u8>(row);
    row_bytes[1] = static_cast<u8>(column);
    (void)write_at(handle, at + 4000, std::span(row_bytes, 2));
    (void)close(handle);
}

void report_stack_if_asked()
{
    char name[80];
    Handle handle;
    if (!environment(stack_report_variable, name, sizeof name) || create_or_truncate(name, handle))
        return;
    char line[24];
    auto at = platform::put_decimal(line, stack_used());
    *at++ = ' ';
    at = platform::put_decimal(at, stack_bytes);
    (void)write_at(handle, 0, std::span(reinterpret_cast<const u8*>(line), static_cast<std::size_t>(at - line)));
    (void)close(handle);
}

namespace {

class WaitStepClock final : public TickClock {
public:
    u32 now() override { return m_now; }
    void pass() override { ++m_now; }

private:
    u32 m_now = 0;
};

class TickRecordingOutput final : public TickedToneOutput {
public:
    explicit TickRecordingOutput(Handle handle)
        : m_handle(handle)
    {
    }
    ~TickRecordingOutput() override { (void)close(m_handle); }

    void sound(int frequency_hz, u32 start_tick, u32) override { record(start_tick, frequency_hz); }
    void quiet(u32 tick) override { record(tick, 0); }

private:
    void record(u32 tick, int frequency_hz)
    {
        // "TICK FREQUENCY" and CR LF, by the program's own number routine:
        // the C++ library's cost a real-mode program kilobytes of code.
        char line[48];
        auto at = platform::put_decimal(line, tick);
        *at++ = ' ';
        at = platform::put_decimal(at, static_cast<u32>(frequency_hz));
        *at++ = '\r';
        *at++ = '\n';
        auto n = static_cast<std::size_t>(at - line);
        (void)write_at(m_handle, m_offset, std::span(reinterpret_cast<const u8*>(line), n));
        m_offset += n;
    }

    Handle m_handle;
    std::uint64_t m_offset = 0;
};

// A ticked speaker that records into a file, on a clock of its own that
// moves one tick each time the speaker waits.
class TickRecordingSpeaker final : public platform::Speaker {
public:
    explicit TickRecordingSpeaker(Handle handle)
        : m_speaker(make_ticked_speaker(m_clock, std::make_unique<TickRecordingOutput>(handle)))
    {
    }
    void tone(int frequency_hz, int length_ticks) override { m_speaker->tone(frequency_hz, length_ticks); }
    void finish() override { m_speaker->finish(); }

private:
    WaitStepClock m_clock;
    std::unique_ptr<platform::Speaker> m_speaker;
};

}

std::unique_ptr<platform::Speaker> make_recording_speaker(std::string_view file_name)
{
    Handle handle;
    if (create_or_truncate(file_name, handle))
        return nullptr;
    return std::make_unique<TickRecordingSpeaker>(handle);
}

}

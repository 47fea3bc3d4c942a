#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A frame at chosen offers only, counted from 1: a frame clock a test drives.
class ScriptedFrameClock final : public platform::FrameClock {
public:
    explicit ScriptedFrameClock(std::vector<std::uint64_t> frame_offers)
        : m_frame_offers(std::move(frame_offers))
    {
    }
    bool frame_due() override;
    std::uint64_t offers() const { return m_offers; }

private:
    std::vector<std::uint64_t> m_frame_offers;
    std::uint64_t m_offers = 0;
};

// Keeps the last state shown; a test reads the model cell by cell. Without a
// clock every offer is a frame; with one, only the frames it asks for are
// shown, and each is kept in frames().
class ModelTerminal final : public platform::Terminal {
public:
    ModelTerminal() = default;
    explicit ModelTerminal(std::vector<std::uint64_t> frame_offers)
        : m_clock(std::make_shared<ScriptedFrameClock>(std::move(frame_offers)))
    {
    }

    bool frame_due() override { return !m_clock || m_clock->frame_due(); }
    void show(const platform::ScreenState& state, platform::Frame frame) override;
    void finish(const platform::ScreenState& state) override;

    const platform::ScreenState& last() const { return m_last; }
    // The frames shown when driven by a clock, in order.
    const std::vector<platform::ScreenState>& frames() const { return m_frames; }
    std::uint64_t offers() const { return m_clock ? m_clock->offers() : 0; }
    bool finished() const { return m_finished; }
    int exact_frames() const { return m_exact_frames; }
    // Row r (1-based) as text, cells never written shown as blanks, trailing blanks cut.
    std::string row(int r) const;
    // The final screen as the program prints it when not on a terminal.
    std::string text() const { return platform::final_screen_text(m_last); }

private:
    std::shared_ptr<ScriptedFrameClock> m_clock;
    std::vector<platform::ScreenState> m_frames;
    platform::ScreenState m_last;
    bool m_finished = false;
    int m_exact_frames = 0;
};

// Two screen states that no output could tell apart: the same cells, cursor
// and clears.
inline bool same_state(const platform::ScreenState& a, const platform::ScreenState& b)
{
    return a.cells == b.cells && a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column
        && a.clear_count == b.clear_count;
}

struct Tone {
    int frequency_hz;
    int length_ticks;
    bool operator==(const Tone&) const = default;
};

class RecordingSpeaker final : public platform::Speaker {
public:
    void tone(int frequency_hz, int length_ticks) override { tones.push_back({ frequency_hz, length_ticks }); }
    void finish() override { ++finish_calls; }

    std::vector<Tone> tones;
    int finish_calls = 0;
};

class ScriptedKeyboard final : public platform::Keyboard {
public:
    explicit ScriptedKeyboard(bool console = false)
        : m_console(console)
    {
    }
    bool is_console() const override { return m_console; }
    void wait_for_key() override { ++keys_waited; }

    int keys_waited = 0;

private:
    bool m_console;
};

// Keeps the lines written to standard error.
class RecordingErrors final : public platform::ErrorOutput {
public:
    void write_line(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Asks the run to stop once it has looked `checks_before_request` times
// whether to (never when negative), as a signal between two records would.
class ScriptedInterrupts final : public platform::Interrupts {
public:
    bool requested() const override
    {
        if (checks_before_request < 0)
            return false;
        return checks++ >= checks_before_request;
    }
    std::string_view name() const override { return requested_now() ? "SIGTERM" : ""; }
    void end_if_requested() override { }

    int checks_before_request = -1;
    mutable int checks = 0;

private:
    bool requested_now() const { return checks_before_request >= 0 && checks > checks_before_request; }
};

// A file that passes every operation on to another: the base of the fakes
// that change one or two of them.
class ForwardingFile : public platform::File {
public:
    explicit ForwardingFile(std::unique_ptr<platform::File> real)
        : m_real(std::move(real))
    {
    }

    platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        return m_real->read_at(offset, buffer);
    }
    platform::Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return m_real->write_at(offset, bytes);
    }
    platform::Result<void> sync() override { return m_real->sync(); }
    void start_write_out(std::uint64_t offset, std::uint64_t length) override { m_real->start_write_out(offset, length); }
    platform::Result<void> close() override { return m_real->close(); }
    bool writable() const override { return m_real->writable(); }
    std::string_view name() const override { return m_real->name(); }
    platform::Result<platform::FileAccess> access() override { return m_real->access(); }
    platform::Result<std::string> take_access(const platform::FileAccess& like, std::uint32_t permission_bits) override
    {
        return m_real->take_access(like, permission_bits);
    }
    platform::Result<platform::FileStatus> status() override { return m_real->status(); }
    platform::Result<platform::DataExtent> data_extent(std::uint64_t offset) override
    {
        return m_real->data_extent(offset);
    }
    platform::OthersOpen others_hold_open() override { return m_real->others_hold_open(); }
    platform::Result<bool> clone_from(platform::File& from) override { return m_real->clone_from(from); }
    std::intptr_t system_handle() const override { return m_real->system_handle(); }

protected:
    std::unique_ptr<platform::File> m_real;
};

// The kinds of file operation a fault can be injected into.
enum class Op { open, read, write, sync, close, remove, rename, sync_directory };

std::string to_string(Op op);

// The real files of the current directory, with a log of every operation and
// an optional fault: the nth operation (counted from 1) that matches `op`
// (and `name`, when not empty) fails with the Failure for `err` instead of running.
class FaultyFiles final : public platform::Files {
public:
    struct Fault {
        Op op;
        int nth = 1;
        int err = 5; // EIO
        std::string name;
    };

    FaultyFiles();
    explicit FaultyFiles(Fault fault);

    platform::Result<std::unique_ptr<platform::File>> open(std::string_view name, platform::OpenMode mode,
        std::uint32_t permission_bits) override;
    platform::Result<void> remove(std::string_view name) override;
    platform::Result<void> rename(std::string_view from, std::string_view to) override;
    // A rename to the fault, like rename().
    platform::Result<platform::Replaced> replace(std::string_view from, const platform::FileStatus& made,
        std::string_view to, const platform::FileStatus& expected) override;
    bool replaces_open_files() const override { return m_real->replaces_open_files(); }
    platform::Result<void> sync_directory() override;
    platform::Result<platform::FileStatus> status(std::string_view name) override;
    std::string_view directory_name(std::span<char> buffer) override { return m_real->directory_name(buffer); }
    platform::Result<platform::LockedFile> open_locked(std::string_view name) override;
    platform::Result<void> name_new_files_like(std::string_view name) override;

    // Called before every operation; fails when the fault is due.
    platform::Result<void> before(Op op, std::string_view name);

    // "open USERS.BBS", "write KAVUSERS.DAT", ... in order.
    std::vector<std::string> log;
    bool fault_fired = false;

private:
    std::unique_ptr<platform::Files> m_real;
    std::optional<Fault> m_fault;
    int m_seen = 0;
};

// A Platform over the real files of the current directory and fakes for the rest.
struct FakePlatform {
    explicit FakePlatform(std::unique_ptr<platform::Files> files = nullptr, bool console = false);

    std::unique_ptr<platform::Files> files;
    ModelTerminal terminal;
    RecordingSpeaker speaker;
    ScriptedKeyboard keyboard;
    ScriptedInterrupts interrupts;
    RecordingErrors errors;
    platform::Platform platform() { return { *files, terminal, speaker, keyboard, interrupts, errors }; }
};

}

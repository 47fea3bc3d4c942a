#include "platform/posix/terminal_posix.hpp"
#include "platform/painter.hpp"
#include "platform/posix/system.hpp"
#include "platform/quiet_thread.hpp"
#include "platform/tone_timing.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

// A jump this short along a row is cheaper written over than addressed.
constexpr int longest_rewritten_gap = 4;

std::int64_t coarse_now_ns()
{
    // The coarse clock is read without a system call; a frame is 33 ms, far
    // above its resolution.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Frames at the frame rate with nothing but a flag to look at per offer:
// reading even the coarse clock at every offer costs a run of a million
// records several milliseconds. A thread of its own raises the flag every
// frame interval; the first offer finds it raised.
class TickerClock final : public FrameClock {
public:
    explicit TickerClock(TimingClock& clock)
        : m_clock(clock)
    {
    }

    // Starts the ticker; false when no thread can be had.
    bool start()
    {
        return m_thread.start([this] { tick(); });
    }

    ~TickerClock() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    bool frame_due() override
    {
        if (!m_due.load(std::memory_order_relaxed))
            return false;
        m_due.store(false, std::memory_order_relaxed);
        return true;
    }

private:
    void tick()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            auto next = m_clock.now() + frame_interval;
            while (!m_stopping && m_clock.now() < next)
                m_clock.wait_until(lock, m_wake, next);
            if (!m_stopping)
                m_due.store(true, std::memory_order_relaxed);
        }
    }

    static constexpr std::chrono::milliseconds frame_interval { 33 };

    TimingClock& m_clock;
    std::atomic<bool> m_due { true };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // Takes no signal: they go to the program's thread, whose handlers
    // decide about them.
    QuietThread m_thread;
};

// Writes everything or reports that the output is gone. A reader that went
// away must not end the run with SIGPIPE: the user file matters more than
// the screen. SIGPIPE is held back only for these writes, so that child
// processes still start with the default disposition.
bool write_quietly(int fd, std::string_view bytes)
{
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigemptyset(&pending);
    ::sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

    bool complete = true;
    bool broken_pipe = false;
    while (!bytes.empty()) {
        auto written = posix::write(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!written.failed() && written.value() > 0) {
            bytes.remove_prefix(written.value());
            continue;
        }
        int err = written.failed() ? posix::error_of(written.failure()) : 0;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A non-blocking descriptor inherited from the caller: wait as a
            // blocking one would.
            pollfd ready { fd, POLLOUT, 0 };
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        broken_pipe = err == EPIPE;
        complete = false;
        break;
    }

    if (broken_pipe && !was_pending) {
        timespec no_wait {};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return complete;
}

// A program started with a standard descriptor closed would get it back from
// its first open, and the screen would then be written into that file.
void reserve_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

class AnsiTerminal final : public Painter {
public:
    AnsiTerminal(int fd, std::optional<ConsoleSize> fixed_size, std::unique_ptr<FrameClock> clock)
        : Painter(std::move(clock), ConsoleKind::Terminal)
        , m_fd(fd)
        , m_fixed_size(fixed_size)
    {
        m_out.reserve(16 * 1024);
    }

private:
    ConsoleSize console_size() override
    {
        if (m_fixed_size)
            return *m_fixed_size;
        winsize ws {};
        if (::ioctl(m_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
            return { painted_rows, screen_columns };
        return { ws.ws_row, ws.ws_col };
    }

    void begin_frame(bool cleared) override
    {
        m_out.clear();
        if (cleared) {
            // Default attributes first, so that the cleared screen is plain.
            m_out += "\x1b[0m\x1b[H\x1b[2J";
            m_row = 1;
            m_column = 1;
        } else {
            // Keys typed ahead are echoed by the terminal driver and move its
            // cursor; every frame addresses its first cell afresh.
            m_row = 0;
        }
    }

    void draw(int row, int column, std::span<const std::uint8_t> bytes) override
    {
        move_to(row, column);
        for (auto byte : bytes)
            put(row, column++, byte);
    }

    bool end_frame(const ScreenState&, Ending, const CursorPlace& cursor) override
    {
        move_to(cursor.row, cursor.column);
        if (cursor.how == CursorPlace::How::AfterCell) {
            // Writing the last column again puts the terminal into the
            // model's state, so that what the shell prints next starts on
            // the next row.
            m_out += cp437_glyph(shown(cursor.row, cursor.column));
            m_row = 0;
        } else if (cursor.how == CursorPlace::How::LineEnd) {
            m_out += "\r\n";
            m_row = 0;
        }
        return m_out.empty() || write_quietly(m_fd, m_out);
    }

    void move_to(int row, int column)
    {
        if (row == m_row && column == m_column)
            return;
        if (row == m_row && column > m_column && column - m_column <= longest_rewritten_gap) {
            while (m_column < column)
                put(m_row, m_column, shown(m_row, m_column));
            return;
        }
        m_out += "\x1b[";
        m_out += std::to_string(row);
        m_out += ';';
        m_out += std::to_string(column);
        m_out += 'H';
        m_row = row;
        m_column = column;
    }

    void put(int row, int column, std::uint8_t byte)
    {
        bool bottom_right = row == size().rows && column == size().columns;
        // Terminals without a delayed wrap would scroll after the last cell
        // of the screen; auto-wrap is off for that one cell only, so that an
        // interrupted run never leaves the terminal without it.
        if (bottom_right)
            m_out += "\x1b[?7l";
        m_out += cp437_glyph(byte);
        if (bottom_right)
            m_out += "\x1b[?7h";
        if (column == size().columns)
            m_row = 0; // at the right edge the cursor's place depends on the terminal
        else
            m_column = column + 1;
    }

    int m_fd;
    std::optional<ConsoleSize> m_fixed_size;
    // The terminal's cursor, 1-based; row 0 when its place is not known.
    int m_row = 0;
    int m_column = 0;
    std::string m_out;
};

class StandardError final : public ErrorOutput {
public:
    void write_line(std::string_view line) override
    {
        std::string text(line);
        text += '\n';
        write_quietly(2, text);
    }
};

// A terminal that cannot take cursor controls, or whose kind is unknown.
bool takes_no_controls()
{
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

}

std::unique_ptr<FrameClock> make_frame_clock(TimingClock& clock)
{
    auto ticker = std::make_unique<TickerClock>(clock);
    if (ticker->start())
        return ticker;
    return make_frame_rate_clock(coarse_now_ns);
}

// On a terminal: the model drawn with ANSI controls, frames from the ticker,
// the first frame and each new clear_count clearing the terminal. At the end
// a cursor past column 80 leaves an 80-column terminal waiting to wrap, so
// that the prompt starts on the next row as the program's next character
// would. With TERM unset, empty or "dumb", or when standard output is no
// terminal: the final text and no control at all. A closed or failing output
// raises no SIGPIPE. A closed standard descriptor is given /dev/null first,
// so that no file can take its number and receive the screen.
std::unique_ptr<Terminal> make_terminal()
{
    reserve_standard_descriptors();
    if (::isatty(1) && !takes_no_controls())
        return std::make_unique<AnsiTerminal>(1, std::nullopt, make_frame_clock(steady_timing_clock()));
    return std::make_unique<FinalTextTerminal>([](std::string_view text) { write_quietly(1, text); });
}

std::unique_ptr<ErrorOutput> make_error_output()
{
    return std::make_unique<StandardError>();
}

std::unique_ptr<Terminal> make_ansi_terminal(int fd, int rows, int columns, std::unique_ptr<FrameClock> clock)
{
    if (!clock)
        clock = make_frame_clock(steady_timing_clock());
    return std::make_unique<AnsiTerminal>(
        fd, ConsoleSize { std::max(rows, 1), std::max(columns, 1) }, std::move(clock));
}

}

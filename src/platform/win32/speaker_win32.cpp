#include "platform/quiet_thread.hpp"
#include "platform/tone_timing.hpp"
#include "platform/win32/win32.hpp"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Beep takes 37 to 32,767 Hz.
constexpr int lowest_beep_hz = 37;
constexpr int highest_beep_hz = 32'767;

// Beep sounds a tone for a length and cannot be stopped, so a thread of its
// own calls it while the timing goes on; a tone handed over while one still
// sounds starts when that one ends.
class BeepToneSwitch final : public ToneSwitch {
public:
    bool start() { return m_thread.start([this] { run(); }); }

    // Waits for the tone that is sounding: Beep cannot be cut short.
    ~BeepToneSwitch() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_pending_hz = 0;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    bool sound(int frequency_hz, std::chrono::nanoseconds length) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return false;
        m_pending_hz = std::clamp(frequency_hz, lowest_beep_hz, highest_beep_hz);
        m_pending_ms = static_cast<DWORD>(std::max<std::int64_t>(1, (length.count() + 500'000) / 1'000'000));
        m_changed.notify_all();
        return true;
    }

    // The tone ends by itself at the end of its length.
    bool silence() override
    {
        std::lock_guard lock(m_mutex);
        m_pending_hz = 0;
        return !m_failed;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || m_pending_hz > 0; });
            if (m_stopping)
                return;
            auto frequency_hz = static_cast<DWORD>(m_pending_hz);
            auto length_ms = m_pending_ms;
            m_pending_hz = 0;
            lock.unlock();
            bool sounded = ::Beep(frequency_hz, length_ms);
            lock.lock();
            if (!sounded) {
                m_failed = true;
                return;
            }
        }
    }

    QuietThread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pending_hz = 0;
    DWORD m_pending_ms = 0;
    bool m_failed = false;
    bool m_stopping = false;
};

// The handle whose tone the console's Ctrl handler silences.
std::atomic<HANDLE> armed_recording { INVALID_HANDLE_VALUE };
// Once a console event silenced the device it stays silent: a run that goes
// on to a point where it can stop must not sound again.
std::atomic<bool> event_silenced { false };

// The PC speaker's event records of Linux (seconds and microseconds of a
// monotonic clock, each 64 bits; type EV_SND, code SND_TONE, the value),
// so that one reader checks the tones of both builds.
constexpr std::uint16_t event_type_sound = 0x12;
constexpr std::uint16_t event_code_tone = 0x02;

bool write_tone_record(HANDLE file, int value) noexcept
{
    LARGE_INTEGER count {}, frequency {};
    ::QueryPerformanceCounter(&count);
    ::QueryPerformanceFrequency(&frequency);
    std::int64_t seconds = count.QuadPart / frequency.QuadPart;
    std::int64_t microseconds = (count.QuadPart % frequency.QuadPart) * 1'000'000 / frequency.QuadPart;
    std::int32_t value32 = value;
    unsigned char record[24];
    std::memcpy(record, &seconds, 8);
    std::memcpy(record + 8, &microseconds, 8);
    std::memcpy(record + 16, &event_type_sound, 2);
    std::memcpy(record + 18, &event_code_tone, 2);
    std::memcpy(record + 20, &value32, 4);
    DWORD put = 0;
    return ::WriteFile(file, record, sizeof record, &put, nullptr) && put == sizeof record;
}

// Tones recorded into an existing ordinary file, for tests.
class RecordingToneSwitch final : public ToneSwitch {
public:
    explicit RecordingToneSwitch(HANDLE file)
        : m_file(file)
    {
        armed_recording.store(m_file);
    }

    ~RecordingToneSwitch() override
    {
        HANDLE expected = m_file;
        armed_recording.compare_exchange_strong(expected, INVALID_HANDLE_VALUE);
        if (m_sounding && !silenced_by_signal())
            write_tone_record(m_file, 0);
        ::CloseHandle(m_file);
    }

    bool sound(int frequency_hz, std::chrono::nanoseconds) override
    {
        m_sounding = true;
        return write_tone_record(m_file, frequency_hz);
    }

    bool silence() override
    {
        if (!write_tone_record(m_file, 0))
            return false;
        m_sounding = false;
        return true;
    }

private:
    HANDLE m_file;
    bool m_sounding = false;
};

std::unique_ptr<Speaker> beep_speaker()
{
    auto output = std::make_unique<BeepToneSwitch>();
    if (!output->start())
        return nullptr;
    return make_timed_speaker(std::move(output));
}

std::unique_ptr<Speaker> recording_speaker(std::string_view path)
{
    // Appending: a recording keeps what was there.
    HANDLE file = ::CreateFileW(wide_from_utf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return nullptr;
    }
    return make_timed_speaker(std::make_unique<RecordingToneSwitch>(file));
}

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        event_silenced.store(true);
        HANDLE file = armed_recording.load();
        if (file != INVALID_HANDLE_VALUE)
            write_tone_record(file, 0);
        break;
    }
    default:
        break;
    }
    // The handler before this one decides: the program's own, which stops
    // the run where it can, or in the end the system's, which ends it.
    return FALSE;
}

}

bool silenced_by_signal() noexcept
{
    return event_silenced.load();
}

// "pcspkr:PATH" records into an existing ordinary file the same records as
// on Linux; every other word that names a device is Beep, the PC speaker's
// call on Windows wherever it sounds today, on a thread of its own.
std::unique_ptr<Speaker> make_device_speaker(SoundWord word)
{
    auto speaker = word.path.empty() ? beep_speaker() : recording_speaker(word.path);
    // Windows wakes a waiting thread on its timer's tick, 15.6 ms unless a
    // program asks for better; a tone of one tick is 55 ms. The request ends
    // with the process.
    if (speaker)
        ::timeBeginPeriod(1);
    return speaker;
}

// A console Ctrl handler in place of signal handlers: Ctrl-C, Ctrl-Break and
// closing the console silence the recording and end the program as SIGINT
// does.
std::unique_ptr<Speaker> make_speaker()
{
    const char* choice = std::getenv(sound_variable);
    auto speaker = make_speaker(choice ? choice : "auto");
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
    return speaker;
}

bool sound_card_built_in() { return false; }

}

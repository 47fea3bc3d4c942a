#include "platform/posix/speaker_devices.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

constexpr std::string_view input_directory = "/dev/input";

// The device a choice names, chosen and opened at its first tone: a run that
// sounds none (an export, a refusal) probes no device and never loads the
// sound card's library, and a run started by root that is to work as the
// directory's owner opens it only after the switch, with that account's
// rights: a name in the directory must not lead root to open a file for
// writing.
class DeferredSpeaker final : public Speaker {
public:
    explicit DeferredSpeaker(SoundWord word)
        : m_choice(word.choice)
        , m_path(word.path)
    {
    }

    void tone(int frequency_hz, int length_ticks) override
    {
        if (m_unopened) {
            m_unopened = false;
            m_device = open_device(m_choice, m_path);
        }
        if (m_device)
            m_device->tone(frequency_hz, length_ticks);
    }

    void finish() override
    {
        m_unopened = false;
        if (m_device)
            m_device->finish();
    }

    std::string_view failure() const override { return m_device ? m_device->failure() : std::string_view(); }

private:
    static std::unique_ptr<Speaker> open_device(SoundChoice choice, std::string const& path)
    {
        switch (choice) {
        case SoundChoice::PcSpeaker:
            return pc_speaker(path);
        case SoundChoice::SoundCard:
            return make_sound_card_speaker();
        case SoundChoice::Console:
            return console_speaker();
        case SoundChoice::Auto:
            if (auto speaker = pc_speaker({}))
                return speaker;
            if (auto speaker = make_sound_card_speaker())
                return speaker;
            return console_speaker();
        case SoundChoice::None:
        case SoundChoice::Unknown:
            break;
        }
        return nullptr;
    }

    static std::unique_ptr<Speaker> pc_speaker(std::string const& path)
    {
        int fd = path.empty() ? open_tone_event_device(std::string(input_directory)) : open_tone_event_path(path);
        if (fd < 0)
            return nullptr;
        return make_timed_speaker(make_event_tone_switch(fd));
    }

    static std::unique_ptr<Speaker> console_speaker()
    {
        auto output = make_console_tone_switch();
        if (!output)
            return nullptr;
        return make_timed_speaker(std::move(output));
    }

    SoundChoice m_choice;
    std::string m_path; // after "pcspkr:"; empty for the first device found
    bool m_unopened = true;
    std::unique_ptr<Speaker> m_device;
};

// What a signal handler silences: plain values, read without locks.
std::atomic<int> armed_fd { -1 };
std::atomic<SignalSilence> armed_how { SignalSilence::Event };
// Once a signal silenced the device it stays silent: a run that goes on to a
// point where it can stop must not sound again.
std::atomic<bool> signal_silenced { false };

// SIGABRT too: an abort must not leave a tone sounding either.
constexpr std::array silenced_signals { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT };
std::array<struct sigaction, silenced_signals.size()> previous_actions {};

void silence_armed() noexcept
{
    int fd = armed_fd.load();
    if (fd < 0)
        return;
    if (armed_how.load() == SignalSilence::Console)
        set_console_tone(fd, 0);
    else
        write_tone_event(fd, 0);
}

void on_signal(int signal_number, siginfo_t* info, void* context)
{
    signal_silenced.store(true);
    silence_armed();
    for (std::size_t i = 0; i < silenced_signals.size(); ++i) {
        if (silenced_signals[i] != signal_number)
            continue;
        auto const& previous = previous_actions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction)
                previous.sa_sigaction(signal_number, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal_number);
            return;
        }
    }
    // End the program by the signal, as it would have ended without us; it
    // stays blocked until this handler returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

}

bool silenced_by_signal() noexcept
{
    return signal_silenced.load();
}

void arm_signal_silence(SignalSilence how, int fd) noexcept
{
    armed_fd.store(-1);
    armed_how.store(how);
    armed_fd.store(fd);
}

void disarm_signal_silence(int fd) noexcept
{
    armed_fd.compare_exchange_strong(fd, -1);
}

void install_silencing_handlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (std::size_t i = 0; i < silenced_signals.size(); ++i) {
            struct sigaction current {};
            if (::sigaction(silenced_signals[i], nullptr, &current) != 0)
                continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
                continue;
            previous_actions[i] = current;
            struct sigaction action {};
            action.sa_sigaction = on_signal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(silenced_signals[i], &action, nullptr);
        }
    });
}

// "pcspkr" is the first input event device under /dev/input whose
// capabilities include EV_SND with SND_TONE, "pcspkr:PATH" that event
// device, where an ordinary file or FIFO records the tone events instead;
// "alsa" is the sound card through ALSA's default PCM, and "console" the
// tone of the Linux virtual console that is the controlling terminal. "auto"
// tries "pcspkr", "alsa" and "console" in that order.
std::unique_ptr<Speaker> make_device_speaker(SoundWord word)
{
    return std::make_unique<DeferredSpeaker>(word);
}

// The handlers are for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT.
// SIGPIPE is ignored: a recording's reader that goes away must not end the
// run (a write then fails with EPIPE, and the tones stop with a warning).
std::unique_ptr<Speaker> make_speaker()
{
    ::signal(SIGPIPE, SIG_IGN);
    const char* choice = std::getenv(sound_variable);
    auto speaker = make_speaker(choice ? choice : "auto");
    install_silencing_handlers();
    return speaker;
}

}

#include "platform/posix/speaker_devices.hpp"

#ifdef KAVUSERS_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace platform {
namespace {

// The sound library is loaded only when tones go to the sound card: every
// other run starts without it (it costs more start-up than the whole export
// of a small board), and a machine without it still runs, on another device
// or silent.
#define KAVUSERS_ALSA_FUNCTIONS(X)                                                                                 \
    X(snd_lib_error_set_handler)                                                                                   \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_drop) X(snd_pcm_drain) X(snd_pcm_nonblock) X(snd_pcm_writei)        \
    X(snd_pcm_wait) X(snd_pcm_recover) X(snd_pcm_hw_params_sizeof) X(snd_pcm_hw_params_any)                        \
    X(snd_pcm_hw_params_set_rate_resample) X(snd_pcm_hw_params_set_access) X(snd_pcm_hw_params_set_format)         \
    X(snd_pcm_hw_params_set_channels) X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_hw_params_set_buffer_time_near) \
    X(snd_pcm_hw_params_set_period_time_near) X(snd_pcm_hw_params) X(snd_pcm_hw_params_get_rate)                   \
    X(snd_pcm_hw_params_get_period_size) X(snd_pcm_sw_params_sizeof) X(snd_pcm_sw_params_current)                 \
    X(snd_pcm_sw_params_get_boundary) X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params_set_avail_min) \
    X(snd_pcm_sw_params_copy) X(snd_pcm_sw_params_set_silence_threshold) X(snd_pcm_sw_params_set_silence_size)    \
    X(snd_pcm_sw_params)

struct Alsa {
#define KAVUSERS_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    KAVUSERS_ALSA_FUNCTIONS(KAVUSERS_ALSA_POINTER)
#undef KAVUSERS_ALSA_POINTER
};

// The library's functions, or nullptr when it or one of them is missing. It
// stays loaded to the end of the program.
const Alsa* load_alsa()
{
    static Alsa alsa;
    static bool const loaded = [] {
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        bool all = true;
#define KAVUSERS_ALSA_LOAD(name)                                                                                   \
    alsa.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                        \
    all = all && alsa.name;
        KAVUSERS_ALSA_FUNCTIONS(KAVUSERS_ALSA_LOAD)
#undef KAVUSERS_ALSA_LOAD
        return all;
    }();
    return loaded ? &alsa : nullptr;
}

// Room for one of the library's parameter blocks, whose size only the loaded
// library knows (its own alloca macros call it by name).
class ParameterBlock {
public:
    explicit ParameterBlock(std::size_t size)
        : m_space((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1)
    {
    }
    template<typename T> T* as() { return reinterpret_cast<T*>(m_space.data()); }

private:
    std::vector<std::max_align_t> m_space;
};

constexpr unsigned wanted_rate_hz = 48'000;
// Room for about two tones: the program goes on while the last one plays,
// and a tone waits (in the write) while the one before it still fills it.
constexpr unsigned buffer_us = 100'000;
constexpr unsigned period_us = 25'000;
// Longer than any wait a working device makes us do for room in the buffer.
constexpr int stalled_ms = 1'000;
constexpr int recoveries_in_a_row = 4;
// A square wave at full scale is harsh; a quarter of it is plenty.
constexpr std::int16_t amplitude = 8'192;

// ALSA would print its complaints (no card, no such PCM) on standard error,
// where the operator reads only the program's own lines.
void say_nothing(const char*, int, const char*, int, const char*, ...) { }

bool configure(const Alsa& a, snd_pcm_t* pcm, unsigned& rate_hz)
{
    ParameterBlock hw_block(a.snd_pcm_hw_params_sizeof());
    auto* hw = hw_block.as<snd_pcm_hw_params_t>();
    unsigned buffer_time_us = buffer_us;
    unsigned period_time_us = period_us;
    rate_hz = wanted_rate_hz;
    if (a.snd_pcm_hw_params_any(pcm, hw) < 0 || a.snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0
        || a.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0
        || a.snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0
        || a.snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0
        || a.snd_pcm_hw_params_set_rate_near(pcm, hw, &rate_hz, nullptr) < 0
        || a.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time_us, nullptr) < 0
        || a.snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time_us, nullptr) < 0
        || a.snd_pcm_hw_params(pcm, hw) < 0 || a.snd_pcm_hw_params_get_rate(hw, &rate_hz, nullptr) < 0 || rate_hz == 0)
        return false;
    snd_pcm_uframes_t period_frames = 0;
    a.snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);

    ParameterBlock sw_block(a.snd_pcm_sw_params_sizeof());
    auto* sw = sw_block.as<snd_pcm_sw_params_t>();
    snd_pcm_uframes_t boundary = 0;
    // A short tone must start at once, not when the buffer is full.
    if (a.snd_pcm_sw_params_current(pcm, sw) < 0 || a.snd_pcm_sw_params_get_boundary(sw, &boundary) < 0
        || a.snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) < 0
        || a.snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames ? period_frames : 1) < 0)
        return false;
    // Whatever the buffer held must not play again when the stream runs dry
    // after the last tone: everything played is overwritten with silence.
    // A device that cannot do this still plays, with a click at worst.
    ParameterBlock silenced_block(a.snd_pcm_sw_params_sizeof());
    auto* silenced = silenced_block.as<snd_pcm_sw_params_t>();
    a.snd_pcm_sw_params_copy(silenced, sw);
    if (a.snd_pcm_sw_params_set_silence_threshold(pcm, silenced, 0) >= 0
        && a.snd_pcm_sw_params_set_silence_size(pcm, silenced, boundary) >= 0 && a.snd_pcm_sw_params(pcm, silenced) >= 0)
        return true;
    return a.snd_pcm_sw_params(pcm, sw) >= 0;
}

// The tones of a run go one after another into one stream, so the device's
// own pace is their timing: a write waits while the buffer is full.
class SoundCardSpeaker final : public Speaker {
public:
    SoundCardSpeaker(const Alsa& alsa, snd_pcm_t* pcm, unsigned rate_hz)
        : m_alsa(alsa)
        , m_pcm(pcm)
        , m_rate_hz(rate_hz)
    {
    }

    ~SoundCardSpeaker() override
    {
        // Not finished (the run was cut short): stop at once.
        if (m_pcm) {
            m_alsa.snd_pcm_drop(m_pcm);
            m_alsa.snd_pcm_close(m_pcm);
        }
    }

    void tone(int frequency_hz, int length_ticks) override
    {
        if (!m_pcm || length_ticks <= 0 || silenced_by_signal())
            return;
        // Lengths are taken from the run's total, so that rounding to whole
        // frames never adds up.
        m_ticks += length_ticks;
        // Rounded by hand: the program links no maths library.
        auto end_frame = static_cast<std::int64_t>(static_cast<double>(m_ticks) * m_rate_hz / ticks_per_second + 0.5);
        auto frames = static_cast<std::size_t>(end_frame - m_frames);
        m_frames = end_frame;
        fill_wave(frequency_hz, frames);
        if (!write_all())
            drop();
    }

    void finish() override
    {
        if (!m_pcm)
            return;
        // A signal asked for silence: what is still buffered is not played.
        if (silenced_by_signal()) {
            m_alsa.snd_pcm_drop(m_pcm);
        } else {
            // Blocking, the drain returns when the last tone has been played.
            m_alsa.snd_pcm_nonblock(m_pcm, 0);
            m_alsa.snd_pcm_drain(m_pcm);
        }
        m_alsa.snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

private:
    // Each tone begins with a whole half-wave of the sign opposite to the
    // last sample before it: no half-wave runs on across a change of tone,
    // which would click and blur where the new tone begins.
    void fill_wave(int frequency_hz, std::size_t frames)
    {
        m_wave.assign(frames, 0);
        if (frequency_hz <= 0 || 2 * static_cast<unsigned>(frequency_hz) > m_rate_hz)
            return;
        int first = -m_last_sign;
        for (std::size_t k = 0; k < frames; ++k) {
            auto half_waves = 2 * static_cast<std::uint64_t>(k) * static_cast<unsigned>(frequency_hz) / m_rate_hz;
            int sign = half_waves % 2 == 0 ? first : -first;
            m_wave[k] = static_cast<std::int16_t>(sign * amplitude);
            m_last_sign = sign;
        }
    }

    bool write_all()
    {
        const std::int16_t* data = m_wave.data();
        auto left = static_cast<snd_pcm_uframes_t>(m_wave.size());
        int recoveries = 0;
        while (left > 0) {
            auto written = m_alsa.snd_pcm_writei(m_pcm, data, left);
            if (written > 0) {
                data += written;
                left -= static_cast<snd_pcm_uframes_t>(written);
                recoveries = 0;
                continue;
            }
            int err = static_cast<int>(written);
            if (err == 0 || err == -EAGAIN) {
                err = m_alsa.snd_pcm_wait(m_pcm, stalled_ms);
                if (err == 0)
                    return false;
                if (err > 0)
                    continue;
            }
            // An underrun (the program went on longer than the last tone),
            // a suspend or a signal: start the stream again.
            if (++recoveries > recoveries_in_a_row || m_alsa.snd_pcm_recover(m_pcm, err, 1) < 0)
                return false;
        }
        return true;
    }

    void drop()
    {
        m_alsa.snd_pcm_drop(m_pcm);
        m_alsa.snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

    const Alsa& m_alsa;
    snd_pcm_t* m_pcm;
    unsigned m_rate_hz;
    std::int64_t m_ticks = 0;
    std::int64_t m_frames = 0;
    int m_last_sign = -1;
    std::vector<std::int16_t> m_wave;
};

}

std::unique_ptr<Speaker> make_sound_card_speaker()
{
    auto const* alsa = load_alsa();
    if (!alsa)
        return nullptr;
    auto const& a = *alsa;
    a.snd_lib_error_set_handler(say_nothing);
    snd_pcm_t* pcm = nullptr;
    // Not blocking: a sound card that another program holds is no sound card.
    if (a.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    unsigned rate_hz = 0;
    if (!configure(a, pcm, rate_hz)) {
        a.snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<SoundCardSpeaker>(a, pcm, rate_hz);
}

bool sound_card_built_in() { return true; }

}

#else

namespace platform {

std::unique_ptr<Speaker> make_sound_card_speaker() { return nullptr; }

bool sound_card_built_in() { return false; }

}

#endif

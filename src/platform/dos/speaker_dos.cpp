#include "platform/dos/speaker_dos.hpp"


namespace dos {
namespace {

class BiosClock final : public TickClock {
public:
    u32 now() override { return bios_ticks(); }
    void pass() override { }
};

class TickedSpeaker final : public platform::Speaker {
public:
    TickedSpeaker(TickClock& clock, std::unique_ptr<TickedToneOutput> output)
        : m_clock(clock)
        , m_output(std::move(output))
    {
    }

    ~TickedSpeaker() override
    {
        if (!m_finished)
            m_output->quiet(m_clock.now());
    }

    void tone(int frequency_hz, int length_ticks) override
    {
        if (m_finished || length_ticks <= 0)
            return;
        if (!wait_for_end()) {
            u32 tick = m_clock.now();
            while (m_clock.now() == tick)
                m_clock.pass();
        }
        m_start = m_clock.now();
        m_length = static_cast<u32>(length_ticks);
        m_busy = true;
        if (frequency_hz > 0)
            m_output->sound(frequency_hz, m_start, m_length);
        else
            m_output->quiet(m_start);
    }

    void finish() override
    {
        if (m_finished)
            return;
        wait_for_end();
        m_output->quiet(m_clock.now());
        m_finished = true;
    }

private:
    // True when a tone was still sounding: the next one follows it at once.
    bool wait_for_end()
    {
        if (!m_busy)
            return false;
        m_busy = false;
        // Unsigned: the count going back to 0 at midnight ends the wait.
        if (m_clock.now() - m_start >= m_length)
            return false;
        while (m_clock.now() - m_start < m_length)
            m_clock.pass();
        return true;
    }

    TickClock& m_clock;
    std::unique_ptr<TickedToneOutput> m_output;
    u32 m_start = 0;
    u32 m_length = 0;
    bool m_busy = false;
    bool m_finished = false;
};

class PcSpeaker final : public TickedToneOutput {
public:
    void sound(int frequency_hz, u32 start_tick, u32 length_ticks) override
    {
        auto divisor = platform::pc_timer_divisor(frequency_hz);
        asm volatile("cli" ::: "memory");
        out_port(0x43, 0xB6); // channel 2, low then high byte, square wave
        out_port(0x42, static_cast<u8>(divisor));
        out_port(0x42, static_cast<u8>(divisor >> 8));
        dos_tone_start = start_tick;
        dos_tone_length = length_ticks;
        dos_tone_sounding = 1;
        out_port(0x61, in_port(0x61) | 0x03);
        asm volatile("sti" ::: "memory");
    }

    void quiet(u32) override
    {
        asm volatile("cli" ::: "memory");
        dos_tone_sounding = 0;
        out_port(0x61, in_port(0x61) & 0xFC);
        asm volatile("sti" ::: "memory");
    }
};

}

TickClock& bios_clock()
{
    static BiosClock clock;
    return clock;
}

std::unique_ptr<platform::Speaker> make_ticked_speaker(TickClock& clock, std::unique_ptr<TickedToneOutput> output)
{
    return std::make_unique<TickedSpeaker>(clock, std::move(output));
}

std::unique_ptr<TickedToneOutput> make_pc_speaker_output() { return std::make_unique<PcSpeaker>(); }

}

namespace platform {

// Every word that names a device is the PC speaker, but "pcspkr:PATH": a
// record of the tones in the test build, silence in the shipped program.
std::unique_ptr<Speaker> make_device_speaker(SoundWord word)
{
    if (!word.path.empty())
        return dos::make_recording_speaker(word.path);
    return dos::make_ticked_speaker(dos::bios_clock(), dos::make_pc_speaker_output());
}

// Nothing to arm: Ctrl-C and Ctrl-Break only note the request, and every
// way out of the program silences the speaker (dos_give_back_vectors).
std::unique_ptr<Speaker> make_speaker()
{
    char choice[80] = "";
    dos::environment(sound_variable, choice, sizeof choice);
    return make_speaker(choice);
}

bool sound_card_built_in() { return false; }

}

// The tone measurements of tools/tone_measure.hpp.
#include "tools/tone_measure.hpp"

#include "support/run_program.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace test_support;

namespace tone_measure {

std::vector<EventRecord> event_records(const std::string& bytes)
{
    std::vector<EventRecord> out;
    // A size that is no multiple of the record means a cut-off record: the test fails, but the
    // whole records are still returned.
    EXPECT_EQ(bytes.size() % sizeof(input_event), 0u);
    for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
        input_event event;
        // Copied out because bytes in a string need not be aligned for the struct.
        std::memcpy(&event, bytes.data() + at, sizeof event);
        // 12 seconds and 500000 microseconds become 12.5.
        out.push_back({ static_cast<double>(event.input_event_sec) + static_cast<double>(event.input_event_usec) / 1e6,
            event.type, event.code, event.value });
    }
    return out;
}

bool controlling_terminal_is_a_console()
{
    int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char type = 0;
    // The Linux console answers this request and a pseudo-terminal refuses it, so success tells
    // them apart.
    bool console = ::ioctl(fd, KDGKBTYPE, &type) == 0;
    ::close(fd);
    return console;
}

std::string wav_config_path() { return KAVUSERS_SOURCE_DIR "/tests/tools/alsa-wav.conf"; }

std::vector<std::string> wav_environment(const std::string& wav_path)
{
    return { "ALSA_CONFIG_PATH=" + wav_config_path(), "TONE_WAV=" + wav_path };
}

// The table keeps the script's whole output, errors included, for use in failure messages.
Measurement measure_wav(const std::string& wav_path)
{
    Measurement m;
    auto result = run_program("/usr/bin/env", ".", { "python3", KAVUSERS_SOURCE_DIR "/tests/tools/tonemeasure.py", wav_path });
    m.table = result.out + result.err;
    m.ran = result.status == 0;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        MeasuredTone tone;
        double length_s = 0, total_s = 0;
        // A tone counts only when all four numbers are read. Any other line must be the total, or
        // the measurement counts as failed.
        if (std::sscanf(line.c_str(), "start=%lfs len=%lfs (%lf ticks) freq=%lfHz", &tone.start_s, &length_s,
                &tone.length_ticks, &tone.frequency_hz)
            == 4)
            m.tones.push_back(tone);
        else if (std::sscanf(line.c_str(), "total=%lfs (%lf ticks)", &total_s, &m.total_ticks) != 2)
            m.ran = false;
    }
    return m;
}

// The counts must agree before the loop, which indexes both lists alike. A failed ASSERT leaves
// only this function, and the calling test goes on.
void expect_tones(const Measurement& measured, const std::vector<std::pair<int, int>>& expected_hz_ticks)
{
    ASSERT_TRUE(measured.ran) << measured.table;
    ASSERT_EQ(measured.tones.size(), expected_hz_ticks.size()) << measured.table;
    for (std::size_t i = 0; i < expected_hz_ticks.size(); ++i) {
        auto [hz, ticks] = expected_hz_ticks[i];
        // One percent either way: 440 Hz passes from 435.6 to 444.4.
        EXPECT_NEAR(measured.tones[i].frequency_hz, hz, hz * 0.01) << "tone " << i + 1 << "\n" << measured.table;
        EXPECT_NEAR(measured.tones[i].length_ticks, ticks, 0.05) << "tone " << i + 1 << "\n" << measured.table;
    }
}

}

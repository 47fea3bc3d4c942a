#pragma once

// The tones of a WAV file as tests/tools/tonemeasure.py measures them, for the
// sound card tests, and the records the PC speaker device writes (defined in
// tests/support/posix/tone_measure.cpp).

#include <string>
#include <vector>

namespace tone_measure {

struct MeasuredTone {
    double start_s = 0;
    double length_ticks = 0;
    double frequency_hz = 0;
};

struct Measurement {
    std::vector<MeasuredTone> tones;
    double total_ticks = 0; // the length of the whole file
    std::string table; // the tool's own output, for messages
    bool ran = false;  // the tool ran and read the file
};

Measurement measure_wav(const std::string& wav_path);

// Each tone one after the other, with its frequency (within 1%) and length
// (within 0.05 tick); one failure per difference.
void expect_tones(const Measurement& measured, const std::vector<std::pair<int, int>>& expected_hz_ticks);

// One record that the PC speaker device wrote into an ordinary file.
struct EventRecord {
    double seconds;
    int type;
    int code;
    int value;
};

// The records of such a file, in order; a file that is not whole records fails.
std::vector<EventRecord> event_records(const std::string& bytes);

// True when the controlling terminal is a Linux virtual console, the one
// place the console tone can sound.
bool controlling_terminal_is_a_console();

// ALSA's settings for a default PCM that writes the WAV file named by
// TONE_WAV, and the environment entries that select it.
std::string wav_config_path();
std::vector<std::string> wav_environment(const std::string& wav_path);

}

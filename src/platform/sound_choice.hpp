#pragma once

#include "platform/constant_text.hpp"

#include <cstddef>
#include <string_view>

namespace platform {

// The name of the environment variable that chooses the tone device.
inline constexpr const char* sound_variable = "KAVUSERS_SOUND";

enum class SoundChoice { Auto, None, PcSpeaker, SoundCard, Console, Unknown };

struct SoundWordName {
    std::string_view text;
    SoundChoice choice;
};

// The words of KAVUSERS_SOUND, the one list that reading a value and the
// run's warning take; each system turns a word into a device of its own
// (make_device_speaker).
inline constexpr SoundWordName sound_words[] = {
    { "auto", SoundChoice::Auto },
    { "none", SoundChoice::None },
    { "off", SoundChoice::None },
    { "pcspkr", SoundChoice::PcSpeaker },
    { "alsa", SoundChoice::SoundCard },
    { "console", SoundChoice::Console },
};

// What the PC speaker's word takes a path after: "pcspkr:PATH".
inline constexpr std::string_view sound_device_prefix = "pcspkr:";

struct SoundWord {
    SoundChoice choice;
    std::string_view path; // after "pcspkr:", as written; empty for none
};
// A word of the list in any case, or "" (Auto); "pcspkr:PATH" is the PC
// speaker at PATH. Anything else, "pcspkr:" with no path included, is
// Unknown.
SoundWord read_sound_choice(std::string_view value);

// `before`, the list of the words, "(auto, none, off, pcspkr, alsa,
// console)", and `after` as one text, for the warning about a value that
// names no device.
template<std::size_t before_bytes, std::size_t after_bytes>
constexpr auto around_sound_words(const char (&before)[before_bytes], const char (&after)[after_bytes])
{
    constexpr std::size_t list_bytes = [] {
        std::size_t bytes = 0;
        for (auto const& word : sound_words)
            bytes += word.text.size() + 2;
        return bytes;
    }();
    // Without the literals' terminating zeros.
    ConstantText<before_bytes - 1 + list_bytes + after_bytes - 1> made {};
    std::size_t at = 0;
    auto add = [&](std::string_view piece) {
        for (char c : piece)
            made.text[at++] = c;
    };
    add({ before, before_bytes - 1 });
    add("(");
    for (auto const& word : sound_words) {
        if (&word != sound_words)
            add(", ");
        add(word.text);
    }
    add(")");
    add({ after, after_bytes - 1 });
    return made;
}

}

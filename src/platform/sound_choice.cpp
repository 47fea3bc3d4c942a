/*
 * Turns the text of a sound setting into a device choice and perhaps a path: whole words first,
 * then the device prefix, else Unknown.
 */
#include "platform/speaker.hpp"

namespace platform {
namespace {

// `word` is lower case; the value may be in any.
bool same_word(std::string_view value, std::string_view word)
{
    // Equal lengths keep value[i] in range and stop "al" from matching "alsa".
    if (value.size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

}

// The returned path is a view into `value`, so the caller's text must outlive it.
SoundWord read_sound_choice(std::string_view value)
{
    constexpr std::string_view device_prefix = "pcspkr:";
    struct Word {
        std::string_view text;
        SoundChoice choice;
    };
    constexpr Word words[] = {
        { "", SoundChoice::Auto },
        { "auto", SoundChoice::Auto },
        { "none", SoundChoice::None },
        { "off", SoundChoice::None },
        { "pcspkr", SoundChoice::PcSpeaker },
        { "alsa", SoundChoice::SoundCard },
        { "console", SoundChoice::Console },
    };
    for (auto const& word : words) {
        if (same_word(value, word.text))
            return { word.choice, {} };
    }
    // The path keeps its case: a file name.
    if (value.size() > device_prefix.size() && same_word(value.substr(0, device_prefix.size()), device_prefix))
        return { SoundChoice::PcSpeaker, value.substr(device_prefix.size()) };
    // A bare "pcspkr:" ends here too: its 7 characters do not exceed the prefix's 7.
    return { SoundChoice::Unknown, {} };
}

}

/*
 * Parses a sound choice into a word and an optional path, then makes its speaker, with silence
 * where no device results.
 */
#include "platform/sound_choice.hpp"

#include "platform/file_names.hpp"
#include "platform/speaker.hpp"

namespace platform {

SoundWord read_sound_choice(std::string_view value)
{
    if (value.empty())
        return { SoundChoice::Auto, {} };
    for (auto const& word : sound_words) {
        if (same_ignoring_case(value, word.text))
            return { word.choice, {} };
    }
    // The path keeps its case: a file name.
    constexpr auto prefix = sound_device_prefix;
    // The path is a view into `value`, whose text must outlive it: "pcspkr:x" gives "x".
    if (value.size() > prefix.size() && same_ignoring_case(value.substr(0, prefix.size()), prefix))
        return { SoundChoice::PcSpeaker, value.substr(prefix.size()) };
    return { SoundChoice::Unknown, {} };
}

std::unique_ptr<Speaker> make_speaker(std::string_view choice)
{
    auto word = read_sound_choice(choice);
    if (word.choice == SoundChoice::Unknown)
        return std::make_unique<UnknownChoiceSpeaker>(choice);
    // Auto asks for a device too; a null answer falls through to silence, so the caller gets a
    // speaker either way.
    if (word.choice != SoundChoice::None) {
        if (auto speaker = make_device_speaker(word))
            return speaker;
    }
    return std::make_unique<SilentSpeaker>();
}

}

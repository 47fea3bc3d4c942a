#include "platform/sound_choice.hpp"

#include "platform/speaker.hpp"

namespace platform {
namespace {

// `word` is lower case; the value may be in any.
bool same_word(std::string_view value, std::string_view word)
{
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

SoundWord read_sound_choice(std::string_view value)
{
    if (value.empty())
        return { SoundChoice::Auto, {} };
    for (auto const& word : sound_words) {
        if (same_word(value, word.text))
            return { word.choice, {} };
    }
    // The path keeps its case: a file name.
    constexpr auto prefix = sound_device_prefix;
    if (value.size() > prefix.size() && same_word(value.substr(0, prefix.size()), prefix))
        return { SoundChoice::PcSpeaker, value.substr(prefix.size()) };
    return { SoundChoice::Unknown, {} };
}

std::unique_ptr<Speaker> make_speaker(std::string_view choice)
{
    auto word = read_sound_choice(choice);
    if (word.choice == SoundChoice::Unknown)
        return std::make_unique<UnknownChoiceSpeaker>(choice);
    if (word.choice != SoundChoice::None) {
        if (auto speaker = make_device_speaker(word))
            return speaker;
    }
    return std::make_unique<SilentSpeaker>();
}

}

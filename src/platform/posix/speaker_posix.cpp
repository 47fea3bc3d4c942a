#include "platform/speaker.hpp"

namespace platform {

// FIXME: real tone devices; silent until they land.
std::unique_ptr<Speaker> make_speaker() { return std::make_unique<SilentSpeaker>(); }

}

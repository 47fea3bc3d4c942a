#pragma once

#include "platform/failure.hpp"
#include "platform/files.hpp"
#include "platform/interrupts.hpp"
#include "platform/keyboard.hpp"
#include "platform/speaker.hpp"
#include "platform/terminal.hpp"

namespace platform {

// The services the program uses in place of the machine it was written for.
struct Platform {
    Files& files;
    Terminal& terminal;
    Speaker& speaker;
    Keyboard& keyboard;
    Interrupts& interrupts;
    ErrorOutput& errors;
};

}

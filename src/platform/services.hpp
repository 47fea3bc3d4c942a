#pragma once

#include "platform/out_of_line.hpp"
#include "platform/platform.hpp"

#include <memory>

namespace platform {

// The real services of a run, made in the one order that works and ended in
// the reverse: the terminal before any file is opened, the interrupts before
// the speaker, whose handlers pass each signal on to theirs.
class Services {
public:
    // What the making takes on the stack is given back before the run.
    KAVUSERS_OWN_FRAME Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    Platform platform() const { return { *m_files, *m_terminal, *m_speaker, *m_keyboard, *m_interrupts, *m_errors }; }

private:
    std::unique_ptr<Files> m_files;
    std::unique_ptr<Terminal> m_terminal;
    std::unique_ptr<Interrupts> m_interrupts;
    std::unique_ptr<Speaker> m_speaker;
    std::unique_ptr<Keyboard> m_keyboard;
    std::unique_ptr<ErrorOutput> m_errors;
};

}

/*
 * Fills each service from its factory, in the members' declaration order, not this list's.
 */
#include "platform/services.hpp"

namespace platform {

Services::Services()
    : m_files(make_files())
    , m_terminal(make_terminal())
    , m_interrupts(make_interrupts())
    , m_speaker(make_speaker())
    , m_keyboard(make_keyboard())
    , m_errors(make_error_output())
{
}

}

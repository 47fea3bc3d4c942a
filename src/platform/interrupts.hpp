#pragma once

#include <memory>
#include <string_view>

namespace platform {

// Requests from outside to stop the program: the operator's Ctrl-C, a hang-up,
// the system shutting down. Taking one does no more than note it (and silence
// the speaker); the program looks at requested() where it can stop cleanly,
// and at its very end is ended by it as it would have been without the
// program's handling.
class Interrupts {
public:
    virtual ~Interrupts() = default;
    virtual bool requested() const = 0;
    // The first request's name for the operator ("SIGINT"); empty when none.
    virtual std::string_view name() const = 0;
    // Ends the process by the first request; returns only when there was none.
    virtual void end_if_requested() = 0;
};

// The requests from now on, each unless the program was started to ignore
// it. Make it before the speaker, whose handlers silence the tone and then
// pass the request on to these.
std::unique_ptr<Interrupts> make_interrupts();

}

#pragma once

namespace platform {

// True once SIGINT, SIGTERM or SIGHUP came (after make_interrupts()), for the
// waits of the POSIX layer that a request must end. Async-signal-safe.
bool interrupt_requested() noexcept;

}

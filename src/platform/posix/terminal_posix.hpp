#pragma once

#include "platform/terminal.hpp"
#include "platform/tone_timing.hpp"

namespace platform {

// The frame clock of the ANSI renderer: about 30 frames a second on `clock`,
// the first offer a frame, then one for each 33 ms that pass. A thread of its
// own keeps the time, so that an offer costs no clock reading; without a
// thread, the coarse monotonic clock is read at each offer instead.
std::unique_ptr<FrameClock> make_frame_clock(TimingClock& clock);

// The ANSI renderer of make_terminal writing to `fd`, for a terminal of a
// fixed size (rows and columns of at least 1) instead of the one the terminal
// reports, drawing a frame whenever `clock` asks for one (by default at the
// frame rate). The descriptor stays the caller's.
std::unique_ptr<Terminal> make_ansi_terminal(
    int fd, int rows, int columns, std::unique_ptr<FrameClock> clock = nullptr);

}

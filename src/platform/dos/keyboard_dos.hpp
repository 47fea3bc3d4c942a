#pragma once

#include "platform/dos/dos.hpp"

namespace dos {

// The BIOS keyboard (int 16h), which reads the keys themselves whatever
// standard input is.
bool key_waiting();
// Discards every key typed ahead.
void flush_type_ahead();
// Waits for one key press and returns its scan code and character.
u16 read_key();

// Whether the operator pressed Ctrl-C or Ctrl-Break. DOS itself looks for
// Ctrl-C only at console calls (or at every call with BREAK=ON), so a Ctrl-C
// waiting first in the keyboard buffer is taken from it here.
bool break_requested();

}

// The shipped program has no test hooks: nothing dumps the screen or tells
// the stack's depth, and no speaker records.
#include "platform/dos/screen_dos.hpp"
#include "platform/dos/speaker_dos.hpp"

namespace dos {

void dump_screen_if_asked(DumpMoment) { }

void report_stack_if_asked() { }

std::unique_ptr<platform::Speaker> make_recording_speaker(std::string_view) { return nullptr; }

}

#pragma once

#include "platform/speaker.hpp"

#include <string>

namespace platform {

// A run started by the superuser in a directory that another account owns
// becomes that account for good (its user, its group and its supplementary
// groups) before any file of the directory is opened: what that account put
// in the directory then gets no more than that account's own rights, and the
// files the run makes are its. Call it after the terminal and the tone
// device are open, so that tones sound as for any run of the superuser. Any
// other run, and the superuser's in a directory of its own, goes on as it
// is; a system without accounts does nothing. A refusal (why the run cannot
// work as the owner, whole, for the one line the entry point writes at once)
// means the run must end without touching the directory; empty when it may
// go on. A speaker that would open its device at the first tone opens it
// just before the switch, with the rights the run was started with.
std::string work_as_directory_owner(Speaker& speaker);

}

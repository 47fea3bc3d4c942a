#pragma once

#include <string>
#include <string_view>

namespace platform {

// A run started by the superuser in a directory that another account owns
// becomes that account for good (its user, its group and its supplementary
// groups) before any file of the directory is opened: what that account put
// in the directory then gets no more than that account's own rights, and the
// files the run makes are its. Call it after the terminal is open and before
// anything else is: the tone device too is opened after it, with that
// account's rights. Any other run, and the superuser's in a directory of its
// own, goes on as it is; a system without accounts does nothing. A refusal
// (why the run cannot work as the owner, whole, for the one line the entry
// point writes) means the run must end without touching the directory;
// empty when it may go on. `directory` names the directory (the current one
// unless told); a symbolic link there counts as its owner's, since it is
// that owner's name to change, and root's leaves the run as it is: what it
// leads to is the caller's to look at, a name at a time. Once the run is
// another account, later calls do nothing.
std::string work_as_directory_owner(std::string_view directory = ".");

// Why a run that is still the superuser must not go through `directory` to a
// directory in it: another account may write it (and no sticky bit keeps
// that account off root's names), so it could put a link of its own in
// place of that directory between the run's look and its use, and lead the
// run's root rights anywhere. Empty where the run may go on, and for any run
// that is not the superuser.
std::string refusal_to_go_through(std::string_view directory);

}

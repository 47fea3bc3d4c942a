#pragma once

namespace kavusers {

class Run;

enum class UpdateOutcome {
    Rebuild, // the change pass reached the end of the list
    Stop,    // nothing to rebuild: the list was refused (the message is shown)
};

// Update mode up to the end of the change pass: reads the change list from
// KAVUSERS.DAT, applies it to the user file and closes all files.
UpdateOutcome update_users(Run& run);

}

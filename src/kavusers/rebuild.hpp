#pragma once

namespace kavusers {

class Run;

// Removes a USERS.TMP left by an earlier run. A failure (usually: there is
// none) is answered by going on with the rebuild.
void delete_new_user_file(Run& run);

// The rebuild pass from the reopening of the user file on: copies every user
// whose security is not 0 into USERS.TMP, keeps the user file as USERS.BAC and
// puts the new one in its place.
void rebuild_user_file(Run& run);

}

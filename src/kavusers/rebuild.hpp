#pragma once

#include "kavusers/update.hpp"
#include "platform/result.hpp"

#include <string_view>

namespace kavusers {

inline constexpr std::string_view rebuilding_line = "Rebuilding USER.BBS File... Removing 0000 Security ID.";

// Removes a USERS.TMP left by an earlier run. A failure (usually: there is
// none) is answered by going on with the rebuild; a USERS.TMP still there then
// makes the rebuild abort, since the new user file is only ever created afresh.
platform::Result<void> delete_new_user_file(Run& run);

// The rebuild pass from the taking up of the copy on. The copy is read
// through the descriptor it was written with, never the user file and never
// a file opened again by name:
//
// - Every user of the list whose security is not 0 (either byte set) is copied
//   whole into a new USERS.TMP, created exclusively with the user file's
//   permission bits and owner; a cut-short last record goes in as a full
//   record. The end-of-list record and every byte after it are then copied
//   unchanged (holes stay holes), so nothing past the list is lost. The
//   screen follows every record; a dropped one sounds 110 Hz then 300 Hz,
//   one tick each.
// - Backup: USERS.BA~ is renamed over USERS.BAC and the directory flushed.
// - Replace: only a user file that is a regular file whose owner may write it
//   (as the open file said at the start) is replaced. USERS.TMP (flushed to
//   disk before the backup) is renamed over USERS.BBS and the directory is
//   flushed.
//
// Before the backup's rename, USERS.BBS and USERS.BAC must still be the files
// the change pass found and USERS.BA~ the copy; before the replace, USERS.BBS
// again. Otherwise another program changed one of them and nothing more is
// replaced (a failure that says so). A write to the old user file between
// that last look and the rename shows on the held user file and is reported
// as a warning.
//
// USERS.BBS changes only by that rename: at every instant it is the old file
// or the complete new one, and USERS.BAC the earlier backup or a complete
// copy. A failure before the backup's rename leaves both as they were;
// after it, the new backup with USERS.BBS as it was; after the replace, the
// new USERS.BBS (only the directory flush can fail there). A stop asked for
// is taken between records, before every block of the tail's copy and just
// before the backup's rename, not later.
platform::Result<void> rebuild_user_file(Run& run, OpenFiles& open_files, ChangedCopy& changed);

}

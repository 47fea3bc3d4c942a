#pragma once

#include "platform/result.hpp"

#include <string_view>

namespace kavusers {

class Run;

// The backup is first copied here and only then renamed over USERS.BAC, so an
// earlier backup is replaced only by a complete one. A copy left by a run that
// was cut short is removed before the next run makes its own.
inline constexpr std::string_view backup_temp_file_name = "USERS.BA~";

inline constexpr std::string_view rebuilding_line = "Rebuilding USER.BBS File... Removing 0000 Security ID.";

// Removes a USERS.TMP left by an earlier run. A failure (usually: there is
// none) is answered by going on with the rebuild; a USERS.TMP still there then
// makes the rebuild abort, since the new user file is only ever created afresh.
platform::Result<void> delete_new_user_file(Run& run);

// The rebuild pass from the reopening of the user file on (the user file and
// the exchange file are closed on entry):
//
// - Every user of the list whose security is not 0 (either byte set) is copied
//   whole into a new USERS.TMP, created exclusively with the user file's
//   permission bits; a cut-short last record goes in as a full record. The
//   end-of-list record and every byte after it are then copied unchanged, so
//   nothing past the list is lost; without them the new file is 184 bytes per
//   kept user. The screen follows every record; a dropped one sounds 110 Hz
//   then 300 Hz, one tick each.
// - Backup: the user file is copied to USERS.BA~ (same permission bits),
//   flushed to disk and renamed over USERS.BAC.
// - Replace: only a user file that is a regular file this process may write
//   is replaced. USERS.TMP (flushed to disk before the backup) is renamed over
//   USERS.BBS and the directory is flushed, which also leaves no USERS.TMP.
//
// At every instant USERS.BBS is the old file or the complete new one, and
// USERS.BAC the earlier backup or a complete copy. Every failure is returned
// with the program line set (60 for the reopening, 70 from then on) and
// leaves: before the backup's rename, USERS.BBS and USERS.BAC as they were
// (USERS.TMP complete once the copying is done); after it, the new backup
// with USERS.BBS as it was and USERS.TMP complete; after the replace, the new
// USERS.BBS (only the directory flush can fail there). A partial USERS.BA~ or
// USERS.TMP may be left; the next run removes both first.
platform::Result<void> rebuild_user_file(Run& run);

}

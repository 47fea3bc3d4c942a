#pragma once

// What a hosted system has that DOS has not, for portable code to ask with
// `if constexpr`. Picked by the include path, beside the DOS build's own.

namespace platform {

// Accounts: a run may have to refuse to work as the directory's owner.
inline constexpr bool has_accounts = true;
// A tone device that can fail while it plays.
inline constexpr bool speaker_may_fail = true;
// Files that may have owners and access lists, which a new file takes from
// the file it is made like (File::take_access).
inline constexpr bool files_have_owners = true;
// Files that may share stored blocks, so that a copy can be a clone
// (File::clone_from).
inline constexpr bool files_share_blocks = true;
// A replace that swaps two names and then removes the file it swapped out,
// which can fail and leave it (Replaced::OldFileLeft).
inline constexpr bool replace_may_leave_old_file = true;
// The file layer may tell of holes in a file (sparse files), and may let a
// file be renamed over while it is held open.
inline constexpr bool files_may_have_holes = true;
inline constexpr bool may_hold_replaced_files = true;
// The file layer may tell that another program holds a file open.
inline constexpr bool tells_open_files = true;

}

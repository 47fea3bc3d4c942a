#pragma once

// What DOS lacks of the hosted systems' services, for portable code to ask
// with `if constexpr`. Picked by the DOS build's include path.

namespace platform {

// No accounts to work as, so no refusal to work as the directory's owner.
inline constexpr bool has_accounts = false;
// The PC speaker, gated by a port, cannot fail.
inline constexpr bool speaker_may_fail = false;
// No owners or access lists, and no access bits but read-only, which the
// program never gives: it gives bits only to keep other users out.
inline constexpr bool files_have_owners = false;
// No shared blocks: every copy is written whole.
inline constexpr bool files_share_blocks = false;
// A rename that replaces a file leaves nothing behind.
inline constexpr bool replace_may_leave_old_file = false;
// No holes in files, no rename over a file held open, and no telling who
// holds a file open.
inline constexpr bool files_may_have_holes = false;
inline constexpr bool may_hold_replaced_files = false;
inline constexpr bool tells_open_files = false;

}

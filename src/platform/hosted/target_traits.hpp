#pragma once

// What a hosted system has that DOS has not, for portable code to ask with
// `if constexpr`. Picked by the include path, beside the DOS build's own.

namespace platform {

// Accounts: a run may have to refuse to work as the directory's owner.
inline constexpr bool has_accounts = true;
// A tone device that can fail while it plays.
inline constexpr bool speaker_may_fail = true;

}

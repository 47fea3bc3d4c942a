#pragma once

// What DOS lacks of the hosted systems' services, for portable code to ask
// with `if constexpr`. Picked by the DOS build's include path.

namespace platform {

// No accounts to work as, so no refusal to work as the directory's owner.
inline constexpr bool has_accounts = false;
// The PC speaker, gated by a port, cannot fail.
inline constexpr bool speaker_may_fail = false;

}

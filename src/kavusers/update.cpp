#include "kavusers/update.hpp"

#include "kavusers/driver.hpp"

namespace kavusers {

// FIXME: the change pass lands with its own change.
UpdateOutcome update_users(Run&) { return UpdateOutcome::Stop; }

}

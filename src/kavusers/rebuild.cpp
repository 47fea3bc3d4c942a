#include "kavusers/rebuild.hpp"

#include "kavusers/driver.hpp"

namespace kavusers {

// FIXME: the rebuild pass lands with its own change.
void delete_new_user_file(Run&) { }
void rebuild_user_file(Run&) { }

}

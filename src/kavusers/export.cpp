#include "kavusers/export.hpp"

#include "kavusers/driver.hpp"

namespace kavusers {

// FIXME: export mode lands with its own change.
void export_users(Run&) { }

std::string export_line(const UserRecord&) { return {}; }

}

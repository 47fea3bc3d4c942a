#pragma once

#include "kavusers/record.hpp"

#include <string>

namespace kavusers {

class Run;

// Export mode: every user of the list as one line of KAVUSERS.DAT, while the
// screen follows each user. The exchange file is written out and closed here,
// so that a failure of its last write is an export failure.
void export_users(Run& run);

// `"","name","password", 20 ,"time"` and CR LF, nothing escaped.
std::string export_line(const UserRecord& record);

}

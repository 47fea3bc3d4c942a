#include "platform/account.hpp"

namespace platform {

// A Windows run keeps the account it was started as: files there carry no
// owner that the run could take on.
std::string work_as_directory_owner(std::string_view) { return {}; }

}

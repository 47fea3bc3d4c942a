#include "platform/account.hpp"

namespace platform {

// A Windows run keeps the account it was started as: files there carry no
// owner that the run could take on.
std::string work_as_directory_owner(std::string_view) { return {}; }

std::string refusal_to_go_through(std::string_view) { return {}; }

}

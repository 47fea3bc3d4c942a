#include "usersbbs/command.hpp"

#include <filesystem>
#include <string>

namespace kavusers::usersbbs {
namespace {

std::string_view kind_of(std::filesystem::file_type type)
{
    switch (type) {
    case std::filesystem::file_type::directory:
        return "a directory";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
        return "a device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "a file of an unknown kind";
    }
}

}

bool refuse_unless_regular(const std::string& path)
{
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // A missing file is for the open to report; anything else but a plain
    // file could block the read for ever (a FIFO) or never end (a device).
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return false;
    usage_error(path + " is " + std::string(kind_of(status.type())) + ", not a regular file");
    return true;
}

}

/*
 * Joins the arguments with one blank between neighbours, so none yields an empty string.
 */
#include "platform/command_line.hpp"

namespace platform {

std::string command_tail(const std::vector<std::string>& arguments)
{
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += arguments[i];
    }
    return tail;
}

}

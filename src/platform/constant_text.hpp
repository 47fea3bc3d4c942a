#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// A text made when the program is compiled, kept whole among its constants.
template<std::size_t bytes>
struct ConstantText {
    char text[bytes];
    constexpr std::string_view view() const { return { text, bytes }; }
};

// String literals joined into one text when compiled, without their
// terminating zeros.
template<std::size_t... bytes>
constexpr auto join_literals(const char (&... pieces)[bytes])
{
    ConstantText<((bytes - 1) + ...)> joined {};
    std::size_t at = 0;
    auto add = [&](const char* piece, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            joined.text[at++] = piece[i];
    };
    (add(pieces, bytes - 1), ...);
    return joined;
}

}

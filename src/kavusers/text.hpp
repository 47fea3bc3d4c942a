#pragma once

// Text for the operator built in fixed room, with no heap: what does not fit
// is cut. The program's lines are short, and a cut line still says most.
#include "platform/runtime.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavusers {

using platform::put_decimal;

template<std::size_t capacity>
class FixedText {
public:
    FixedText() = default;
    // Out of line, as the appending below.
    [[gnu::noinline]] explicit FixedText(std::string_view text) { *this += text; }

    // Out of line: the program builds its lines piece by piece in many places.
    [[gnu::noinline]] FixedText& operator+=(std::string_view piece)
    {
        auto take = std::min(piece.size(), capacity - m_length);
        std::copy_n(piece.data(), take, m_bytes.data() + m_length);
        m_length += take;
        return *this;
    }
    FixedText& operator+=(char c) { return *this += std::string_view(&c, 1); }
    [[gnu::noinline]] FixedText& operator+=(std::uint64_t number)
    {
        char digits[20];
        auto end = put_decimal(digits, number);
        return *this += std::string_view(digits, static_cast<std::size_t>(end - digits));
    }

    // Bytes from a file or the command line for a line the operator reads:
    // between double quotes, printable ASCII as it is, a quote or backslash
    // after a backslash, any other byte as \xNN, so that nothing can drive a
    // terminal.
    FixedText& append_quoted(std::string_view bytes)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        *this += '"';
        for (auto c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            if (byte == '"' || byte == '\\') {
                *this += '\\';
                *this += c;
            } else if (byte >= 32 && byte < 127) {
                *this += c;
            } else {
                char escaped[] = { '\\', 'x', hex[byte >> 4], hex[byte & 0xF] };
                *this += std::string_view(escaped, sizeof escaped);
            }
        }
        return *this += '"';
    }

    std::string_view view() const { return std::string_view(m_bytes.data(), m_length); }
    bool empty() const { return m_length == 0; }
    void clear() { m_length = 0; }

private:
    std::array<char, capacity> m_bytes;
    std::size_t m_length = 0;
};

// Room for one message to the operator: a standard-error line or a piece
// of one (a reason, a warning).
using MessageText = FixedText<320>;

}

#pragma once

// Text for the operator built in fixed room, with no heap: what does not fit
// is cut. The program's lines are short, and a cut line still says most.

#include "platform/out_of_line.hpp"
#include "platform/runtime.hpp"
#include "platform/shown_bytes.hpp"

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
    KAVUSERS_OUT_OF_LINE explicit FixedText(std::string_view text) { *this += text; }

    // The program builds its lines piece by piece in many places.
    KAVUSERS_OUT_OF_LINE FixedText& operator+=(std::string_view piece)
    {
        auto take = std::min(piece.size(), capacity - m_length);
        std::copy_n(piece.data(), take, m_bytes.data() + m_length);
        m_length += take;
        return *this;
    }
    FixedText& operator+=(char c) { return *this += std::string_view(&c, 1); }
    KAVUSERS_OUT_OF_LINE FixedText& operator+=(std::uint64_t number)
    {
        char digits[20];
        auto end = put_decimal(digits, number);
        return *this += std::string_view(digits, static_cast<std::size_t>(end - digits));
    }

    // Bytes from outside, shown as platform::put_shown shows them.
    FixedText& append_escaped(std::string_view bytes) { return append_shown(bytes, platform::Quoting::Bare); }
    // The same between double quotes: a word or value among other words.
    FixedText& append_quoted(std::string_view bytes)
    {
        *this += '"';
        append_shown(bytes, platform::Quoting::Quoted);
        return *this += '"';
    }

    std::string_view view() const { return std::string_view(m_bytes.data(), m_length); }
    bool empty() const { return m_length == 0; }
    void clear() { m_length = 0; }

private:
    FixedText& append_shown(std::string_view bytes, platform::Quoting quoting)
    {
        for (auto c : bytes) {
            char shown[4];
            auto end = platform::put_shown(shown, static_cast<unsigned char>(c), quoting);
            *this += std::string_view(shown, static_cast<std::size_t>(end - shown));
        }
        return *this;
    }

    std::array<char, capacity> m_bytes;
    std::size_t m_length = 0;
};

// Room for one message to the operator: a standard-error line or a piece
// of one (a reason, a warning).
using MessageText = FixedText<320>;

}

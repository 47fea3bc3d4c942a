#pragma once

// Bytes from outside (a file, the command line, a directory's or an
// account's name, another program's name) for a line the operator reads:
// printable ASCII as it is, any other byte as \xNN, so that nothing can
// drive a terminal. The one rule for every such byte. A path keeps its
// backslashes (DOS and Windows write them); a quoted word or value among
// other words also puts a backslash before a quote or backslash.

namespace platform {

enum class Quoting { Bare, Quoted };

// Writes how `byte` is shown at `at` (4 chars at most) and returns the end.
inline char* put_shown(char* at, unsigned char byte, Quoting quoting)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    if (quoting == Quoting::Quoted && (byte == '"' || byte == '\\')) {
        *at++ = '\\';
        *at++ = static_cast<char>(byte);
    } else if (byte >= 32 && byte < 127) {
        *at++ = static_cast<char>(byte);
    } else {
        *at++ = '\\';
        *at++ = 'x';
        *at++ = hex[byte >> 4];
        *at++ = hex[byte & 0xF];
    }
    return at;
}

}

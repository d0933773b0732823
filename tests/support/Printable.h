#pragma once

#include <string>
#include <string_view>

// Bytes as a test failure can show them: printable ASCII as it is, every other byte (and the
// backslash) as \xHH.
inline std::string Printable(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 32 || c > 126 || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

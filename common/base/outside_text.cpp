/*
 * Escapes byte by byte; UTF-8 sequences pass through unchanged.
 */
#include "outside_text.h"

#include <cstdio>

std::string outsideText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // A signed char would make bytes from 0x80 up negative, hence below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Four characters, as in \x1b, plus the null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

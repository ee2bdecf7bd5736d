/*
 * Copies a text byte by byte, escaping where needed: a line feed comes out as \x0a.
 */
#include "runtime/shown_text.h"

namespace morvex {

std::string shownText(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would give negative indices into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0x0f];
    }
    return shown;
}

} // namespace morvex

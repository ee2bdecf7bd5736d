#include "printable_text.h"

#include <cstdint>
#include <cstdio>

namespace {

void appendEscape(std::string& out, const char* format, unsigned value)
{
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, format, value);
    out += escaped;
}

// The length of the valid UTF-8 sequence at the start of text and its code
// point, or 0 when the first byte does not start one (overlong forms,
// surrogates and code points above U+10FFFF are not valid).
size_t validSequence(std::string_view text, std::uint32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
        codePoint = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
        codePoint = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3fu);
    }
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

// Code points that act on the terminal or on the order the text is shown in.
bool isHiddenControl(std::uint32_t codePoint)
{
    return (codePoint >= 0x80 && codePoint <= 0x9f) || (codePoint >= 0x202a && codePoint <= 0x202e) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\\': out += "\\\\"; break;
            case 0x1b: out += "\\e"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7f)
                    appendEscape(out, "\\x%02x", byte);
                else
                    out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        std::uint32_t codePoint = 0;
        const size_t length = validSequence(text.substr(i), codePoint);
        if (length == 0) {
            appendEscape(out, "\\x%02x", byte);
            ++i;
        } else {
            if (isHiddenControl(codePoint))
                appendEscape(out, "\\u%04x", codePoint);
            else
                out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

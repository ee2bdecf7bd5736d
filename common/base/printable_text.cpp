#include "base/printable_text.h"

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

struct Range {
    std::uint32_t first, last;
};

// Code points that act on the terminal or on the order the text is shown in,
// and those a terminal shows as nothing or as a plain space, so that a name
// holding one would look like a name without it: the C1 controls, every
// format character (general category Cf: soft hyphen, zero-width spaces and
// joiners, direction marks, embeddings and isolates, the byte order mark,
// invisible operators, tags), the line and paragraph separators, the spaces
// other than U+0020, the fillers and variation selectors that show nothing.
constexpr Range kHidden[] = {
    {0x0080, 0x009f},   {0x00a0, 0x00a0},   {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},
    {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},
    {0x115f, 0x1160},   {0x1680, 0x1680},   {0x17b4, 0x17b5},   {0x180b, 0x180f},   {0x2000, 0x200f},
    {0x2028, 0x202f},   {0x205f, 0x206f},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},
    {0xfeff, 0xfeff},   {0xffa0, 0xffa0},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

bool isHiddenControl(std::uint32_t codePoint)
{
    for (const Range& range : kHidden)
        if (codePoint >= range.first && codePoint <= range.last)
            return true;
    return false;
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
                appendEscape(out, codePoint > 0xffff ? "\\U%08x" : "\\u%04x", codePoint);
            else
                out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

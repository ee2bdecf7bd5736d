/*
 * Recognizes an image format by its signature and reads the declared sides from the header bytes,
 * decoding no pixels. declaredImageSize() picks one parser, which finds the two numbers and passes
 * them to sizeOf() for the final range check. bigEndian() and littleEndian() check no bounds, so
 * their callers must have made sure of the bytes first. A header that is cut off or malformed
 * gives nothing rather than a guess.
 */
#include "files/image_header_size.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t kMaxBytesPerPixel = 16;
constexpr uint64_t kMetadataBytes = uint64_t{1} << 20;

using Bytes = std::vector<unsigned char>;

// The signature's length comes from strlen(), so it cannot contain a zero byte.
bool startsWith(const Bytes& bytes, const char* signature, size_t at = 0)
{
    const size_t length = std::strlen(signature);
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, signature, length) == 0;
}

// Takes at most 4 bytes, or the upper ones are shifted out. The bytes 01 2C give 300.
uint32_t bigEndian(const Bytes& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Goes from the last byte to the first, so 2C 01 gives 300.
uint32_t littleEndian(const Bytes& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

std::optional<cv::Size> sizeOf(uint64_t width, uint64_t height)
{
    // Sides beyond an int are no image at all; the caller compares them
    // with what it expects, so they only need to be told as they are.
    constexpr uint64_t kMaxSide = 0x7fffffff;
    // Zero also stands for a side that a parser did not find, as in a PAM header without a WIDTH
    // line.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return std::nullopt;
    return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

std::optional<cv::Size> bmpSize(const Bytes& bytes)
{
    // The last field read, the height, ends at byte 26.
    if (bytes.size() < 26)
        return std::nullopt;
    const uint32_t infoSize = littleEndian(bytes, 14, 4);
    if (infoSize == 12) // the oldest header: 16-bit sides
        return sizeOf(littleEndian(bytes, 18, 2), littleEndian(bytes, 20, 2));
    int32_t height;
    const uint32_t storedHeight = littleEndian(bytes, 22, 4);
    std::memcpy(&height, &storedHeight, sizeof height);
    // A negative height marks rows stored from the top down; its magnitude is the side. Widened
    // before negating, since -2147483648 has no positive int32_t; it becomes 2147483648, which
    // sizeOf() refuses.
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    const uint32_t width = littleEndian(bytes, 18, 4);
    if (width > 0x7fffffff)
        return std::nullopt;
    return sizeOf(width, static_cast<uint64_t>(rows));
}

std::optional<cv::Size> pngSize(const Bytes& bytes)
{
    // Eight signature bytes and a four-byte chunk length come before "IHDR"; the width is at 16
    // and the height at 20, ending at 24.
    if (bytes.size() < 24 || !startsWith(bytes, "IHDR", 12))
        return std::nullopt;
    return sizeOf(bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4));
}

// The frame header (SOF0 to SOF15, but not DHT, JPG or DAC) before the first scan.
std::optional<cv::Size> jpegSize(const Bytes& bytes)
{
    // Past the start-of-image marker, which has no length.
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return std::nullopt;
        const unsigned char marker = bytes[at + 1];
        // Moving by one byte lets the second FF serve as the start of the next marker.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // a scan or the end, and no frame header yet
            return std::nullopt;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                 marker != 0xCC;
        if (frameHeader) {
            // After marker and length (4 bytes) and the sample precision (1), the height is at 5
            // and the width at 7, ending at 9.
            if (at + 9 > bytes.size())
                return std::nullopt;
            // A height of 0 is given later, in a DNL segment: left to the decoder.
            return sizeOf(bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2));
        }
        // The length counts its own two bytes but not the marker: at 2 with length 16, the next
        // segment is at 20. Even a length of 0 moves on by two, so the loop cannot stall.
        at += 2 + bigEndian(bytes, at + 2, 2);
    }
    return std::nullopt;
}

// P1 to P6: the magic number, then width and height as decimal text, with
// whitespace and comments (from '#' to the line's end) around them.
std::optional<cv::Size> netpbmSize(const Bytes& bytes)
{
    size_t at = 2;
    uint64_t sides[2] = {0, 0};
    for (uint64_t& side : sides) {
        // A comment is skipped up to its line end, which the next turn takes as whitespace.
        for (;;) {
            if (at >= bytes.size())
                return std::nullopt;
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                    ++at;
            } else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' ||
                       bytes[at] == '\v' || bytes[at] == '\f') {
                ++at;
            } else {
                break;
            }
        }
        size_t digits = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
            // Ten digits fit a uint64_t easily and already exceed what sizeOf() accepts, so the
            // sum cannot overflow.
            if (++digits > 10)
                return std::nullopt;
            side = side * 10 + static_cast<uint64_t>(bytes[at] - '0');
            ++at;
        }
        // A number touching the end of the bytes may be cut short, 64 out of 640 for example, so
        // it is not believed.
        if (digits == 0 || at >= bytes.size())
            return std::nullopt;
    }
    return sizeOf(sides[0], sides[1]);
}

// P7 (PAM): lines of "KEYWORD value" up to ENDHDR; WIDTH and HEIGHT among them.
std::optional<cv::Size> pamSize(const Bytes& bytes)
{
    const std::string text(bytes.begin(), bytes.end());
    uint64_t sides[2] = {0, 0};
    size_t at = text.find('\n');
    // at stays on the newline before the line to be read, at first the one that ends "P7".
    while (at != std::string::npos) {
        const size_t lineEnd = text.find('\n', at + 1);
        if (lineEnd == std::string::npos)
            return std::nullopt; // the header goes on beyond what was read
        const std::string line = text.substr(at + 1, lineEnd - at - 1);
        if (line.rfind("ENDHDR", 0) == 0)
            return sizeOf(sides[0], sides[1]);
        for (int i = 0; i < 2; ++i) {
            const std::string keyword = i == 0 ? "WIDTH" : "HEIGHT";
            // The whitespace after the keyword keeps a longer word that merely begins with WIDTH
            // or HEIGHT from matching.
            if (line.rfind(keyword, 0) == 0 && line.size() > keyword.size() && std::isspace(
                    static_cast<unsigned char>(line[keyword.size()]))) {
                const std::string value = line.substr(keyword.size() + 1);
                const size_t first = value.find_first_not_of(" \t");
                // At most ten characters are left for the digits, which bounds the sum as in
                // netpbmSize().
                if (first == std::string::npos || value.size() - first > 10)
                    return std::nullopt;
                sides[i] = 0;
                for (size_t k = first; k < value.size() && std::isdigit(static_cast<unsigned char>(value[k])); ++k)
                    sides[i] = sides[i] * 10 + static_cast<uint64_t>(value[k] - '0');
            }
        }
        at = lineEnd;
    }
    return std::nullopt;
}

std::optional<cv::Size> webpSize(const Bytes& bytes)
{
    // Covers the farthest read of the three variants, the VP8X height in bytes 27 to 29.
    if (bytes.size() < 30)
        return std::nullopt;
    if (startsWith(bytes, "VP8 ", 12)) {
        // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit sides.
        if (bytes[23] != 0x9D || bytes[24] != 0x01 || bytes[25] != 0x2A)
            return std::nullopt;
        // The upper two bits of each field are a scaling hint, not part of the side.
        return sizeOf(littleEndian(bytes, 26, 2) & 0x3FFF, littleEndian(bytes, 28, 2) & 0x3FFF);
    }
    if (startsWith(bytes, "VP8L", 12)) {
        if (bytes[20] != 0x2F)
            return std::nullopt;
        // Both sides are stored less one, the width in the low 14 bits and the height in the next
        // 14: 7848575 is 479 * 16384 + 639, so 640 by 480.
        const uint32_t bits = littleEndian(bytes, 21, 4);
        return sizeOf((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // Canvas sides are 24 bits each, stored less one: 7F 02 00 is 639, so 640.
    if (startsWith(bytes, "VP8X", 12))
        return sizeOf(littleEndian(bytes, 24, 3) + 1, littleEndian(bytes, 27, 3) + 1);
    return std::nullopt;
}

// Tags 256 (width) and 257 (height) of the first image file directory.
std::optional<cv::Size> tiffSize(const Bytes& bytes)
{
    // The byte order mark governs every later number. The caller has made sure of the 8 bytes read
    // before the first check here.
    const bool little = bytes[0] == 'I';
    auto number = [&](size_t at, int count) {
        return little ? littleEndian(bytes, at, count) : bigEndian(bytes, at, count);
    };
    if (number(2, 2) != 42)
        return std::nullopt; // BigTIFF (43) among others: left to the decoder
    // Held in 64 bits so that adding to an offset near 0xFFFFFFFF does not wrap past the bounds
    // checks.
    const uint64_t directory = number(4, 4);
    if (directory + 2 > bytes.size())
        return std::nullopt;
    const uint32_t entries = number(static_cast<size_t>(directory), 2);
    uint64_t sides[2] = {0, 0};
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 is at
        // 22.
        const uint64_t entry = directory + 2 + 12 * uint64_t{i};
        if (entry + 12 > bytes.size())
            return std::nullopt;
        const size_t at = static_cast<size_t>(entry);
        const uint32_t tag = number(at, 2);
        if (tag != 256 && tag != 257)
            continue;
        const uint32_t type = number(at + 2, 2);
        // A 16-bit value (type 3) sits in the first two bytes of its four-byte field, so
        // big-endian 02 80 00 00 must be read as two bytes to give 640. Types other than 3 and 4
        // give 0, which sizeOf() refuses.
        const uint32_t value = type == 3 ? number(at + 8, 2) : type == 4 ? number(at + 8, 4) : 0;
        sides[tag - 256] = value;
    }
    return sizeOf(sides[0], sides[1]);
}

} // namespace

std::optional<cv::Size> declaredImageSize(const std::vector<unsigned char>& start)
{
    if (startsWith(start, "BM"))
        return bmpSize(start);
    if (startsWith(start, "\x89PNG\r\n\x1a\n"))
        return pngSize(start);
    if (start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF)
        return jpegSize(start);
    // tiffSize() reads the first 8 bytes unchecked and relies on this size test.
    if (start.size() >= 8 && (startsWith(start, "II") || startsWith(start, "MM")))
        return tiffSize(start);
    if (startsWith(start, "RIFF") && startsWith(start, "WEBP", 8))
        return webpSize(start);
    if (start.size() >= 2 && start[0] == 'P' && start[1] >= '1' && start[1] <= '6')
        return netpbmSize(start);
    if (startsWith(start, "P7\n"))
        return pamSize(start);
    return std::nullopt;
}

uint64_t maxImageFileBytes(cv::Size size)
{
    // A negative side counts as 0, leaving only the metadata allowance. 640 by 480 is 307200
    // pixels, so 4915200 + 1048576 = 5963776 bytes.
    const uint64_t pixels = static_cast<uint64_t>(std::max(size.width, 0)) * static_cast<uint64_t>(std::max(size.height, 0));
    return pixels * kMaxBytesPerPixel + kMetadataBytes;
}

/*
 * Turns the bytes of an uncompressed BMP into an 8-bit grey or 24-bit colour cv::Mat, or into a
 * BmpImage that says why it was refused. Both readBmpHeader forms and readBmp go through
 * readLayout, which checks the header against the file size and stops at the first problem.
 * readBmp then copies or looks up the rows, relying on offsets that readLayout has found to lie
 * inside the file.
 */
#include "files/bmp_reader.h"

#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

namespace {

constexpr size_t kFileHeaderBytes = 14;
// The info header kinds that describe an uncompressed image the same way in
// their first 40 bytes; the larger ones only add colour-space fields.
constexpr uint32_t kInfoHeaderSizes[] = {40, 52, 56, 108, 124};
constexpr uint32_t kUncompressed = 0;
// Sides beyond this are no image any of the programs makes or takes.
constexpr int32_t kMaxSide = 1 << 16;

// Assembled by shifts, so the host's byte order does not matter. The caller must have made sure
// that at + 3 is inside bytes; nothing is checked here.
uint32_t u32At(const std::vector<unsigned char>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

int32_t i32At(const std::vector<unsigned char>& bytes, size_t at)
{
    const uint32_t value = u32At(bytes, at);
    int32_t signedValue;
    std::memcpy(&signedValue, &value, sizeof signedValue);
    return signedValue;
}

uint16_t u16At(const std::vector<unsigned char>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

BmpImage damaged(const std::string& problem)
{
    BmpImage image;
    image.problem = problem;
    return image;
}

bool knownInfoHeader(uint32_t size)
{
    for (uint32_t known : kInfoHeaderSizes)
        if (size == known)
            return true;
    return false;
}

// Everything about the layout that the header says, checked against the file.
struct Layout {
    // Carries the problem text when a check fails; the fields below are complete only when its
    // state is Read.
    BmpImage header;
    bool topDown = false;
    uint64_t rowBytes = 0;   // with the padding to four bytes
    uint64_t pixelsAt = 0;   // offset of the first stored row
    uint64_t paletteAt = 0;  // 8-bit only
    uint32_t paletteSize = 0;
};

// bytes: the file's first bytes (all of them when the pixels are wanted);
// fileSize: the whole file's size.
Layout readLayout(const std::vector<unsigned char>& bytes, uint64_t fileSize)
{
    Layout layout;
    if (!hasBmpSignature(bytes)) {
        layout.header = damaged("it is not a BMP file");
        return layout;
    }
    // The fixed-offset reads below reach byte 49 (four bytes from 46), inside these 54. Both sizes
    // are tested because bytes may hold only the start of a larger file.
    if (fileSize < kFileHeaderBytes + 40 || bytes.size() < kFileHeaderBytes + 40) {
        layout.header = damaged("it is not a whole image");
        return layout;
    }
    const uint64_t declaredSize = u32At(bytes, 2);
    if (fileSize < declaredSize) {
        layout.header = damaged("it is not a whole image");
        return layout;
    }
    if (fileSize > declaredSize) {
        const uint64_t extra = fileSize - declaredSize;
        layout.header = damaged("it has " + std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                                " more than its BMP header says");
        return layout;
    }
    const uint32_t infoSize = u32At(bytes, 14);
    if (!knownInfoHeader(infoSize) || kFileHeaderBytes + infoSize > fileSize) {
        layout.header = damaged("its BMP header is of no kind this reader knows (" + std::to_string(infoSize) +
                                " bytes)");
        return layout;
    }
    const int32_t width = i32At(bytes, 18);
    const int32_t storedHeight = i32At(bytes, 22);
    const uint16_t planes = u16At(bytes, 26);
    const uint16_t bits = u16At(bytes, 28);
    const uint32_t compression = u32At(bytes, 30);
    const uint32_t colours = u32At(bytes, 46);
    if (planes != 1) {
        layout.header = damaged("its BMP header gives " + std::to_string(planes) + " planes");
        return layout;
    }
    if (compression != kUncompressed) {
        layout.header = damaged("it is a compressed BMP (method " + std::to_string(compression) +
                                "); this reader takes uncompressed ones");
        return layout;
    }
    // The limits also bound the arithmetic below: a row is at most 65536 * 3 bytes and there are
    // at most 65536 rows, so the 64-bit products cannot overflow.
    if (width <= 0 || width > kMaxSide || storedHeight == 0 || storedHeight < -kMaxSide ||
        storedHeight > kMaxSide) {
        layout.header = damaged("its BMP header gives the size " + std::to_string(width) + " x " +
                                std::to_string(storedHeight));
        return layout;
    }
    if (bits != 8 && bits != 24) {
        layout.header = damaged("it is a " + std::to_string(bits) +
                                "-bit BMP; this reader takes 8-bit grey and 24-bit colour");
        return layout;
    }
    const uint64_t rows = static_cast<uint64_t>(storedHeight < 0 ? -static_cast<int64_t>(storedHeight)
                                                                  : storedHeight);
    layout.topDown = storedHeight < 0;
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, 16 bytes, one of them padding.
    layout.rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    layout.pixelsAt = u32At(bytes, 10);
    uint64_t headersEnd = kFileHeaderBytes + infoSize;
    if (bits == 8) {
        layout.paletteAt = headersEnd;
        // A count of 0 stands for the full 256 entries; a smaller count makes a shorter palette,
        // which readBmp checks each pixel against.
        layout.paletteSize = colours == 0 ? 256 : colours;
        if (layout.paletteSize > 256) {
            layout.header = damaged("its BMP header gives a palette of " + std::to_string(colours) + " colours");
            return layout;
        }
        headersEnd += 4 * static_cast<uint64_t>(layout.paletteSize);
    }
    // A gap between headers and pixels is accepted, an overlap is not. This also keeps the palette
    // inside the file once the next check passes.
    if (layout.pixelsAt < headersEnd) {
        layout.header = damaged("its pixels start inside its headers");
        return layout;
    }
    if (layout.pixelsAt + layout.rowBytes * rows > fileSize) {
        layout.header = damaged("it is not a whole image");
        return layout;
    }
    layout.header.state = BmpImage::State::Read;
    layout.header.width = width;
    layout.header.height = static_cast<int>(rows);
    layout.header.bitsPerPixel = bits;
    return layout;
}

// Row y of the image (the top row is 0) in the file.
const unsigned char* storedRow(const std::vector<unsigned char>& bytes, const Layout& layout, int y)
{
    const int rows = layout.header.height;
    // Files stored bottom row first are flipped here: with 3 rows, y = 0 is stored row 2.
    const uint64_t stored = layout.topDown ? static_cast<uint64_t>(y) : static_cast<uint64_t>(rows - 1 - y);
    return bytes.data() + layout.pixelsAt + stored * layout.rowBytes;
}

} // namespace

bool hasBmpSignature(const std::vector<unsigned char>& bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

BmpImage readBmpHeader(const std::vector<unsigned char>& bytes)
{
    return readLayout(bytes, bytes.size()).header;
}

// Needs only the first 54 bytes in start. Palette entries and pixels are not looked at, so readBmp
// can still refuse a file that passes here.
BmpImage readBmpHeader(const std::vector<unsigned char>& start, uint64_t fileSize)
{
    return readLayout(start, fileSize).header;
}

BmpImage readBmp(const std::vector<unsigned char>& bytes)
{
    const Layout layout = readLayout(bytes, bytes.size());
    BmpImage image = layout.header;
    if (image.state != BmpImage::State::Read)
        return image;
    if (image.bitsPerPixel == 24) {
        image.image.create(image.height, image.width, CV_8UC3);
        // Pixel bytes only: copying layout.rowBytes instead would carry the padding past the end
        // of the Mat's row.
        const size_t rowBytes = static_cast<size_t>(image.width) * 3;
        for (int y = 0; y < image.height; ++y)
            std::memcpy(image.image.ptr(y), storedRow(bytes, layout, y), rowBytes);
        return image;
    }

    // 8-bit: the palette must be grey; the pixels become its levels.
    unsigned char level[256] = {};
    // The levels need not run in order: an entry 10, 10, 10 at index 3 turns every pixel 3 into
    // 10. The fourth byte of an entry is not looked at.
    for (uint32_t i = 0; i < layout.paletteSize; ++i) {
        const unsigned char* entry = bytes.data() + layout.paletteAt + 4 * i;
        if (entry[0] != entry[1] || entry[1] != entry[2])
            return damaged("it is an 8-bit BMP with colours in its palette, not grey");
        level[i] = entry[0];
    }
    image.image.create(image.height, image.width, CV_8UC1);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* from = storedRow(bytes, layout, y);
        unsigned char* to = image.image.ptr(y);
        for (int x = 0; x < image.width; ++x) {
            // Possible with a short palette only: in one of 16 colours, pixel 20 is refused rather
            // than read as level 0. The partly filled image is dropped with the return.
            if (from[x] >= layout.paletteSize)
                return damaged("a pixel refers to colour " + std::to_string(from[x]) + " of a palette of " +
                               std::to_string(layout.paletteSize));
            to[x] = level[from[x]];
        }
    }
    return image;
}

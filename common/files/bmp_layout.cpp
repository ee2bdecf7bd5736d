#include "files/bmp_layout.h"

#include <cstdint>
#include <limits>

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kGreyPaletteBytes = 256 * 4; // one-channel images carry a grey palette

// Bytes of a row in the file: the pixels, padded to a multiple of four.
size_t fileRowBytes(const cv::Mat& image)
{
    return (static_cast<size_t>(image.cols) * static_cast<size_t>(image.channels()) + 3) & ~static_cast<size_t>(3);
}

size_t headerBytes(const cv::Mat& image)
{
    return kFileHeaderBytes + kInfoHeaderBytes + (image.channels() == 1 ? kGreyPaletteBytes : 0);
}

void putLittleEndian(std::vector<unsigned char>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

bool BmpLayout::covers(const cv::Mat& image)
{
    const int channels = image.channels();
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4))
        return false;
    // The header holds the file size as a signed 32-bit number; the rows
    // are counted in 64 bits so that a 32-bit size_t cannot wrap first.
    const uint64_t fileBytes = static_cast<uint64_t>(fileRowBytes(image)) * static_cast<uint64_t>(image.rows) +
                               headerBytes(image);
    return fileBytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}

const std::vector<ByteSpan>& BmpLayout::piecesOf(const cv::Mat& image)
{
    CV_Assert(covers(image));
    const int channels = image.channels();
    const size_t rowBytes = static_cast<size_t>(image.cols) * static_cast<size_t>(channels);
    const size_t paddedRowBytes = fileRowBytes(image);
    const size_t header = headerBytes(image);

    header_.clear();
    header_.push_back('B');
    header_.push_back('M');
    putLittleEndian(header_, static_cast<uint32_t>(paddedRowBytes * static_cast<size_t>(image.rows) + header), 4);
    putLittleEndian(header_, 0, 4);                                   // reserved
    putLittleEndian(header_, static_cast<uint32_t>(header), 4);       // where the pixels start
    putLittleEndian(header_, kInfoHeaderBytes, 4);
    putLittleEndian(header_, static_cast<uint32_t>(image.cols), 4);
    putLittleEndian(header_, static_cast<uint32_t>(image.rows), 4);   // positive: bottom row first
    putLittleEndian(header_, 1, 2);                                   // planes
    putLittleEndian(header_, static_cast<uint32_t>(channels * 8), 2); // bits per pixel
    for (int field = 0; field < 6; ++field)
        putLittleEndian(header_, 0, 4); // uncompressed; image size, resolutions, palette counts left 0
    if (channels == 1)
        for (uint32_t level = 0; level < 256; ++level)
            putLittleEndian(header_, level * 0x010101u, 4); // blue, green, red = level; 0

    static const unsigned char zeros[4] = {0, 0, 0, 0};
    pieces_.clear();
    pieces_.push_back(ByteSpan{header_.data(), header_.size()});
    for (int y = image.rows - 1; y >= 0; --y) {
        pieces_.push_back(ByteSpan{image.ptr<unsigned char>(y), rowBytes});
        if (paddedRowBytes > rowBytes)
            pieces_.push_back(ByteSpan{zeros, paddedRowBytes - rowBytes});
    }
    return pieces_;
}

// A BMP file laid out for gathered writing: its header and the image's own
// rows, bottom row first, with the zero bytes that pad each row to a
// multiple of four. The bytes are those of OpenCV's BMP encoder (what
// cv::imencode(".bmp") and cv::imwrite give), without copying the pixels.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "files/atomic_file.h"

class BmpLayout {
public:
    // True for an image the layout covers: 8-bit, 1, 3 or 4 channels, not
    // empty, small enough for the header's 32-bit file size. Anything else
    // is left to OpenCV's encoder (it converts depths, or refuses).
    static bool covers(const cv::Mat& image);

    // The pieces of `image`'s file, which must be covered. They point into
    // the image's pixels and this object, and stay valid until the next
    // call or until either goes.
    const std::vector<ByteSpan>& piecesOf(const cv::Mat& image);

private:
    std::vector<unsigned char> header_;
    std::vector<ByteSpan> pieces_;
};

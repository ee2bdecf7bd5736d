// A strict reader of uncompressed BMP files: 8-bit grey (the raw frame files
// that rig_capture writes) and 24-bit colour (the developed and stitched
// images). Unlike a lenient decoder it takes a file only when its header
// agrees with the file: the size it declares is the file's size, and every
// pixel row it promises is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

// True when the bytes open with the BMP signature "BM".
bool hasBmpSignature(const std::vector<unsigned char>& bytes);

struct BmpImage {
    enum class State {
        Read,    // image holds the pixels
        Damaged, // problem says why
    };
    State state = State::Damaged;
    int width = 0;  // from the header, once it was read
    int height = 0; // rows, whichever way the file stores them
    int bitsPerPixel = 0;
    // CV_8UC1 for 8-bit grey, CV_8UC3 (blue, green, red) for 24-bit; the top
    // row first.
    cv::Mat image;
    // Why it is damaged, as the end of a sentence about the file: "it is not
    // a whole image", "it has 5000 bytes more than its BMP header says", ...
    std::string problem;
};

// The header alone: width, height and bitsPerPixel are set when state is
// Read; image stays empty.
BmpImage readBmpHeader(const std::vector<unsigned char>& bytes);
// The same from the file's first bytes (kBmpHeaderBytes are enough) and the
// whole file's size, for a look at a file without reading it all.
BmpImage readBmpHeader(const std::vector<unsigned char>& head, uint64_t fileSize);
constexpr size_t kBmpHeaderBytes = 54;

// The whole file. 8-bit files must have a grey palette (every entry with
// equal red, green and blue), whose levels the pixels become.
BmpImage readBmp(const std::vector<unsigned char>& bytes);

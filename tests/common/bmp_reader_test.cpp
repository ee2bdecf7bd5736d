// The strict BMP reader: what OpenCV writes for 8-bit grey and 24-bit
// colour images reads back byte for byte; a file whose header and contents
// disagree is refused with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/bmp_reader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A test pattern whose every pixel differs from its neighbours, with a width
// that needs row padding.
cv::Mat pattern(int type)
{
    // Seven pixels take 7 bytes a row in grey, stored as 8, and 21 in colour, stored as 24.
    cv::Mat image(5, 7, type);
    // The upper bound is exclusive, so values run from 0 to 255. Each call draws on from OpenCV's
    // default generator, so a test has to keep the image it encoded to compare with.
    cv::randu(image, 0, 256);
    return image;
}

Bytes encoded(const cv::Mat& image)
{
    Bytes bytes;
    // EXPECT, because the ASSERT macros need a function that returns void.
    EXPECT_TRUE(cv::imencode(".bmp", image, bytes));
    return bytes;
}

// Overwrites four bytes in little-endian order, as BMP headers store numbers: 300 becomes 2C 01 00
// 00. Nothing checks the range, so the buffer must reach at least to at + 4.
void putU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void putU16(Bytes& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type come first because cv::norm throws on images that differ in them. The infinity
    // norm is the largest single difference, so 0 means that every channel of every pixel agrees.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(BmpReader, ReadsWhatOpenCvWritesByteForByte)
{
    for (int type : {CV_8UC1, CV_8UC3}) {
        const cv::Mat image = pattern(type);
        const Bytes bytes = encoded(image);
        // The header reader is asked first, on the same bytes, so that its result can be checked
        // without pixels before the full reader has to deliver them.
        const BmpImage header = readBmpHeader(bytes);
        ASSERT_EQ(header.state, BmpImage::State::Read) << header.problem;
        EXPECT_EQ(header.width, 7);
        EXPECT_EQ(header.height, 5);
        EXPECT_EQ(header.bitsPerPixel, type == CV_8UC1 ? 8 : 24);
        EXPECT_TRUE(header.image.empty()) << "the header alone decodes no pixel";

        const BmpImage read = readBmp(bytes);
        ASSERT_EQ(read.state, BmpImage::State::Read) << read.problem;
        EXPECT_TRUE(sameImage(read.image, image)) << "type " << type;
    }
}

TEST(BmpReader, ReadsTopDownRowsAndMapsTheGreyPaletteToLevels)
{
    const cv::Mat image = pattern(CV_8UC1);
    // Left unchanged by the first half, which works on a copy; the second half then overwrites its
    // palette.
    Bytes bytes = encoded(image);
    // Stored top row first: the rows in the file reversed, height negative.
    const uint32_t pixelsAt = bytes[10] | bytes[11] << 8;
    const size_t rowBytes = 8; // 7 pixels padded to 4 bytes
    // Rows are copied from the intact bytes into this second buffer; swapping within one buffer
    // would overwrite rows still to be read.
    Bytes reversed = bytes;
    for (int row = 0; row < 5; ++row)
        std::copy_n(bytes.begin() + pixelsAt + row * rowBytes, rowBytes,
                    reversed.begin() + pixelsAt + (4 - row) * rowBytes);
    // Offset 22 holds the height, and a negative one means that the top row comes first. Rows and
    // sign change together, so the picture stays the same.
    putU32(reversed, 22, static_cast<uint32_t>(-5));
    const BmpImage topDown = readBmp(reversed);
    ASSERT_EQ(topDown.state, BmpImage::State::Read) << topDown.problem;
    EXPECT_TRUE(sameImage(topDown.image, image));

    // A grey palette that is not the identity: pixel i shows level 255 - i.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            bytes[54 + 4 * i + c] = static_cast<unsigned char>(255 - i);
    // The palette starts after 54 header bytes, with four bytes an entry, the fourth left alone.
    // The pixel bytes are unchanged: a stored 10 now has to read as 245.
    const BmpImage inverted = readBmp(bytes);
    ASSERT_EQ(inverted.state, BmpImage::State::Read) << inverted.problem;
    EXPECT_TRUE(sameImage(inverted.image, 255 - image));
}

// Every case damages a valid file in one respect and expects the exact reason, so a change to the
// reader's wording or to the order of its checks can show up here.
TEST(BmpReader, RefusesAFileItsHeaderDoesNotDescribe)
{
    struct Case {
        std::string what;
        int type;
        std::function<void(Bytes&)> damage;
        std::string problem;
        // False for the two cases that show up in the palette's colours or the pixel values; there
        // the header reader must not report damage. In one of them, entry 9 goes from 9, 9, 9 to
        // 9, 9, 8.
        bool headerAlone; // the header reader sees it too
    };
    // The offsets written to are those of the BMP headers: 2 file size, 10 start of pixels, 14
    // header size, 18 width, 22 height, 26 planes, 28 bits per pixel, 30 compression, 46 palette
    // colours. The undamaged grey file has 1078 bytes before its pixels and 40 bytes of pixels,
    // 1118 in all.
    const Case cases[] = {
        {"5000 bytes appended", CV_8UC1, [](Bytes& b) { b.resize(b.size() + 5000, 0); },
         "it has 5000 bytes more than its BMP header says", true},
        {"one byte appended", CV_8UC3, [](Bytes& b) { b.push_back(0); }, "it has 1 byte more than its BMP header says",
         true},
        {"last byte missing", CV_8UC1, [](Bytes& b) { b.pop_back(); }, "it is not a whole image", true},
        {"cut inside the header", CV_8UC1, [](Bytes& b) { b.resize(30); }, "it is not a whole image", true},
        {"only the signature", CV_8UC1, [](Bytes& b) { b.resize(2); }, "it is not a whole image", true},
        {"header and file shortened alike", CV_8UC1,
         [](Bytes& b) {
             // Eight bytes are one padded row. With the size field lowered as well, header and
             // file agree on 1110 bytes, and the loss shows only against the 5 rows the height
             // promises.
             b.resize(b.size() - 8);
             putU32(b, 2, static_cast<uint32_t>(b.size()));
         },
         "it is not a whole image", true},
        {"not a BMP", CV_8UC1, [](Bytes& b) { b[0] = 'P'; }, "it is not a BMP file", true},
        {"unknown header kind", CV_8UC1, [](Bytes& b) { putU32(b, 14, 64); },
         "its BMP header is of no kind this reader knows (64 bytes)", true},
        {"two planes", CV_8UC1, [](Bytes& b) { putU16(b, 26, 2); }, "its BMP header gives 2 planes", true},
        {"run-length compressed", CV_8UC1, [](Bytes& b) { putU32(b, 30, 1); },
         "it is a compressed BMP (method 1); this reader takes uncompressed ones", true},
        {"zero width", CV_8UC1, [](Bytes& b) { putU32(b, 18, 0); }, "its BMP header gives the size 0 x 5", true},
        {"negative width", CV_8UC1, [](Bytes& b) { putU32(b, 18, static_cast<uint32_t>(-7)); },
         "its BMP header gives the size -7 x 5", true},
        {"width beyond the file", CV_8UC1, [](Bytes& b) { putU32(b, 18, 4000); }, "it is not a whole image", true},
        {"height beyond any image", CV_8UC1, [](Bytes& b) { putU32(b, 22, 0x7fffffff); },
         "its BMP header gives the size 7 x 2147483647", true},
        {"32 bits per pixel", CV_8UC3, [](Bytes& b) { putU16(b, 28, 32); },
         "it is a 32-bit BMP; this reader takes 8-bit grey and 24-bit colour", true},
        {"palette of 300 colours", CV_8UC1, [](Bytes& b) { putU32(b, 46, 300); },
         "its BMP header gives a palette of 300 colours", true},
        {"pixels inside the headers", CV_8UC1, [](Bytes& b) { putU32(b, 10, 54); },
         "its pixels start inside its headers", true},
        {"a colour in the palette", CV_8UC1, [](Bytes& b) { b[54 + 4 * 9 + 2] ^= 1; },
         "it is an 8-bit BMP with colours in its palette, not grey", false},
        {"a pixel beyond a short palette", CV_8UC1,
         [](Bytes& b) {
             putU32(b, 46, 2); // two colours; the pixels start where they did
             const uint32_t pixelsAt = b[10] | b[11] << 8;
             // Colour 1 is valid in a palette of two, so the single pixel set below is the one
             // that breaks the rule.
             for (size_t i = pixelsAt; i < b.size(); ++i)
                 b[i] = 1;
             // The fourth pixel of the first stored row; index 7 would be padding, not a pixel.
             b[pixelsAt + 3] = 200;
         },
         "a pixel refers to colour 200 of a palette of 2", false},
    };
    for (const Case& c : cases) {
        // Encoded afresh for each case, so that no damage carries over into the next.
        Bytes bytes = encoded(pattern(c.type));
        c.damage(bytes);
        const BmpImage read = readBmp(bytes);
        EXPECT_EQ(read.state, BmpImage::State::Damaged) << c.what;
        EXPECT_EQ(read.problem, c.problem) << c.what;
        EXPECT_TRUE(read.image.empty()) << c.what;
        const BmpImage header = readBmpHeader(bytes);
        // Compares two truth values, so it also fails when the header reader refuses a file that
        // it should leave to the full reader.
        EXPECT_EQ(header.state == BmpImage::State::Damaged, c.headerAlone) << c.what;
    }
}

} // namespace

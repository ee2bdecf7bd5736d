// Decoding with the decoders' own complaints captured: nothing of theirs
// reaches standard error, and an image whose decoder complained is not taken
// as whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/image_decoder.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Outcome = DecodedImage::Outcome;

// A smooth picture, so that lossy encoders have something to encode.
cv::Mat picture()
{
    cv::Mat image(64, 96, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 2), static_cast<uchar>(y * 3),
                                                  static_cast<uchar>((x + y) % 256));
    return image;
}

Bytes encoded(const std::string& extension, const cv::Mat& image)
{
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
    return bytes;
}

// The offset of the first occurrence of `text` in the bytes.
size_t find(const Bytes& bytes, const std::string& text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<size_t>(at - bytes.begin());
}

TEST(ImageDecoding, DamageIsSeenAndTheDecodersSayNothing)
{
    struct Case {
        std::string what;
        std::string extension;
        std::function<void(Bytes&)> damage;
        Outcome outcome;
    };
    const Case cases[] = {
        {"whole PNG", ".png", [](Bytes&) {}, Outcome::Decoded},
        {"whole JPEG", ".jpg", [](Bytes&) {}, Outcome::Decoded},
        {"whole TIFF", ".tiff", [](Bytes&) {}, Outcome::Decoded},
        {"whole WebP", ".webp", [](Bytes&) {}, Outcome::Decoded},
        {"whole PGM", ".pgm", [](Bytes&) {}, Outcome::Decoded},
        // libpng: "IDAT: CRC error", then no image.
        {"PNG with a damaged IDAT", ".png", [](Bytes& b) { b[find(b, "IDAT") + 8] ^= 0x55; }, Outcome::NotWhole},
        {"truncated PNG", ".png", [](Bytes& b) { b.resize(b.size() / 2); }, Outcome::NotWhole},
        // libjpeg delivers an image of a truncated file without a word, and
        // of a corrupted one with a complaint only.
        {"truncated JPEG", ".jpg", [](Bytes& b) { b.resize(b.size() * 2 / 3); }, Outcome::NotWhole},
        {"JPEG without its last byte", ".jpg", [](Bytes& b) { b.pop_back(); }, Outcome::NotWhole},
        {"JPEG with a stray marker", ".jpg",
         [](Bytes& b) {
             const size_t middle = b.size() / 2;
             b[middle] = 0xFF;
             b[middle + 1] = 0xD5;
         },
         Outcome::DecoderComplained},
        {"truncated TIFF", ".tiff", [](Bytes& b) { b.resize(b.size() / 2); }, Outcome::NotWhole},
        {"truncated WebP", ".webp", [](Bytes& b) { b.resize(b.size() / 2); }, Outcome::NotWhole},
        {"truncated PGM", ".pgm", [](Bytes& b) { b.resize(b.size() / 2); }, Outcome::NotWhole},
        {"no image at all", ".png", [](Bytes& b) { b.assign(100, 'x'); }, Outcome::NotWhole},
    };
    for (const Case& c : cases) {
        Bytes bytes = encoded(c.extension, c.extension == ".pgm" ? cv::Mat(64, 96, CV_8UC1, 7) : picture());
        c.damage(bytes);
        testing::internal::CaptureStderr();
        const DecodedImage decoded = decodeImageChecked(bytes, cv::IMREAD_GRAYSCALE);
        std::fprintf(stderr, "after\n"); // standard error works again afterwards
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n") << c.what;
        EXPECT_EQ(decoded.outcome, c.outcome) << c.what;
        EXPECT_EQ(decoded.image.empty(), c.outcome != Outcome::Decoded) << c.what;
        EXPECT_EQ(decodeImage(bytes, cv::IMREAD_GRAYSCALE).empty(), c.outcome != Outcome::Decoded) << c.what;
    }
}

} // namespace

// Decoding an image file's bytes that the program has read itself.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

struct DecodedImage {
    enum class Outcome {
        Decoded,           // image holds the whole image
        NotWhole,          // no decoder made an image of the bytes
        DecoderComplained, // an image came out, but its decoder reported damage on the way
    };
    Outcome outcome = Outcome::NotWhole;
    cv::Mat image; // empty unless Decoded
};

// cv::imdecode with the given cv::IMREAD_* flags. Whatever the decoders
// write to standard error while they decode (libpng's and libjpeg's
// messages, OpenCV's own lines) is captured and never shown; an image whose
// decoder wrote anything is taken as damaged, since libjpeg, for one, still
// delivers an image of a corrupted file and only says so there.
// Takes standardErrorLock() (messages.h) for the decoding.
DecodedImage decodeImageChecked(const std::vector<unsigned char>& bytes, int flags);

// The image of decodeImageChecked, empty unless it was decoded whole.
cv::Mat decodeImage(const std::vector<unsigned char>& bytes, int flags);

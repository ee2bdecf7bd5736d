#include "files/image_decoder.h"

#include <mutex>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/messages.h"
#include "files/standard_error_capture.h"

namespace {

// OpenCV feeds libjpeg from memory in a way that makes the end of a
// truncated file a pause, not an error: the rows not read yet come back as
// they were, and nobody says a word. A whole JPEG stream ends with the
// end-of-image marker, which the entropy-coded data cannot contain.
bool isTruncatedJpeg(const std::vector<unsigned char>& bytes)
{
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (!jpeg)
        return false;
    return bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9;
}

} // namespace

DecodedImage decodeImageChecked(const std::vector<unsigned char>& bytes, int flags)
{
    DecodedImage decoded;
    if (bytes.empty() || isTruncatedJpeg(bytes))
        return decoded;
    bool complained = false;
    {
        std::lock_guard<std::recursive_mutex> quiet(standardErrorLock());
        StandardErrorCapture capture;
        try {
            decoded.image = cv::imdecode(bytes, flags);
        } catch (const cv::Exception& error) {
            // Memory that ran out says nothing about the file: the
            // program's guard reports it.
            if (error.code == cv::Error::StsNoMem)
                throw std::bad_alloc();
            decoded.image.release();
        }
        complained = capture.finish();
    }
    if (decoded.image.empty())
        return decoded;
    if (complained) {
        decoded.image.release();
        decoded.outcome = DecodedImage::Outcome::DecoderComplained;
        return decoded;
    }
    decoded.outcome = DecodedImage::Outcome::Decoded;
    return decoded;
}

cv::Mat decodeImage(const std::vector<unsigned char>& bytes, int flags)
{
    return decodeImageChecked(bytes, flags).image;
}

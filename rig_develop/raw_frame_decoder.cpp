#include "raw_frame_decoder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bmp_reader.h"
#include "image_decoder.h"
#include "image_header_size.h"

namespace {

std::string sizeText(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::optional<std::string> decodeBmpRawFrame(const std::string& name, const std::vector<unsigned char>& bytes,
                                             cv::Size sensorSize, cv::Mat& image)
{
    // The size and depth come first, from the header, so that an image of the
    // wrong size is not decoded at all.
    const BmpImage header = readBmpHeader(bytes);
    if (header.state != BmpImage::State::Read)
        return damagedRawFrameLine(name, header.problem);
    const cv::Size size(header.width, header.height);
    if (size != sensorSize)
        return wrongRawFrameSizeLine(name, size, sensorSize);
    if (header.bitsPerPixel == 24) {
        // A colour raw frame, whole and of the right size, is read as grey
        // exactly as the grayscale read has always read it.
        DecodedImage decoded = decodeImageChecked(bytes, cv::IMREAD_GRAYSCALE);
        if (decoded.outcome != DecodedImage::Outcome::Decoded || decoded.image.type() != CV_8UC1 ||
            decoded.image.size() != sensorSize)
            return damagedRawFrameLine(name, "it is not a whole image");
        image = std::move(decoded.image);
        return std::nullopt;
    }
    BmpImage bmp = readBmp(bytes);
    if (bmp.state != BmpImage::State::Read)
        return damagedRawFrameLine(name, bmp.problem);
    image = std::move(bmp.image);
    return std::nullopt;
}

std::string depthProblem(int depth)
{
    switch (depth) {
    case CV_16U:
    case CV_16S:
        return "it is a 16-bit image; raw frames are 8-bit grey";
    case CV_32F:
    case CV_64F:
    case CV_16F:
        return "it is a floating-point image; raw frames are 8-bit grey";
    default:
        return "it is not an 8-bit image; raw frames are 8-bit grey";
    }
}

} // namespace

std::string wrongRawFrameSizeLine(const std::string& name, cv::Size size, cv::Size sensorSize)
{
    return name + " is " + sizeText(size) + "; the rig's sensors are " + sizeText(sensorSize);
}

std::string damagedRawFrameLine(const std::string& name, const std::string& problem)
{
    return "Damaged raw frame file " + name + ": " + problem;
}

std::optional<std::string> decodeRawFrame(const std::string& name, const std::vector<unsigned char>& bytes,
                                          cv::Size sensorSize, cv::Mat& image)
{
    image.release();
    if (hasBmpSignature(bytes))
        return decodeBmpRawFrame(name, bytes, sensorSize, image);

    // The header's size is judged before the decoder allocates the image:
    // a small file may promise a huge one. The whole file is at hand here,
    // so a header found only far into it (a TIFF's directory, a JPEG's frame
    // header after long metadata) counts too.
    if (const std::optional<cv::Size> declared = declaredImageSize(bytes); declared && *declared != sensorSize)
        return wrongRawFrameSizeLine(name, *declared, sensorSize);

    // Grayscale, as the raw frames have always been read, but at the file's
    // own depth, so that a 16-bit or floating-point image is seen as such
    // instead of being squeezed into 8 bits.
    DecodedImage decoded = decodeImageChecked(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    if (decoded.outcome == DecodedImage::Outcome::NotWhole)
        return damagedRawFrameLine(name, "it is not a whole image");
    if (decoded.outcome == DecodedImage::Outcome::DecoderComplained)
        return damagedRawFrameLine(name, "its decoder reported damage while reading it");
    if (decoded.image.depth() != CV_8U)
        return damagedRawFrameLine(name, depthProblem(decoded.image.depth()));
    if (decoded.image.channels() != 1)
        return damagedRawFrameLine(name, "it does not read as one grey channel");
    if (decoded.image.size() != sensorSize)
        return wrongRawFrameSizeLine(name, decoded.image.size(), sensorSize);
    image = std::move(decoded.image);
    return std::nullopt;
}

#include "recording/raw_frame_decoder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/bmp_reader.h"
#include "files/image_decoder.h"
#include "files/image_header_size.h"

namespace {

std::string sizeText(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

RawFrameProblem wrongSize(cv::Size size, cv::Size sensorSize)
{
    return RawFrameProblem{"it is " + sizeText(size) + "; the rig's sensors are " + sizeText(sensorSize), true};
}

RawFrameProblem damaged(const std::string& reason)
{
    return RawFrameProblem{reason, false};
}

std::optional<RawFrameProblem> decodeBmpRawFrame(const std::vector<unsigned char>& bytes, cv::Size sensorSize,
                                                 cv::Mat& image)
{
    // The size and depth come first, from the header, so that an image of the
    // wrong size is not decoded at all.
    const BmpImage header = readBmpHeader(bytes);
    if (header.state != BmpImage::State::Read)
        return damaged(header.problem);
    const cv::Size size(header.width, header.height);
    if (size != sensorSize)
        return wrongSize(size, sensorSize);
    if (header.bitsPerPixel == 24) {
        // A colour raw frame, whole and of the right size, is read as grey
        // exactly as the grayscale read has always read it.
        DecodedImage decoded = decodeImageChecked(bytes, cv::IMREAD_GRAYSCALE);
        if (decoded.outcome != DecodedImage::Outcome::Decoded || decoded.image.type() != CV_8UC1 ||
            decoded.image.size() != sensorSize)
            return damaged("it is not a whole image");
        image = std::move(decoded.image);
        return std::nullopt;
    }
    BmpImage bmp = readBmp(bytes);
    if (bmp.state != BmpImage::State::Read)
        return damaged(bmp.problem);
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
    return wrongSize(size, sensorSize).lineFor(name);
}

RawFrameProblem wrongRawFrameSize(cv::Size size, cv::Size sensorSize)
{
    return wrongSize(size, sensorSize);
}

std::string damagedRawFrameLine(const std::string& name, const std::string& problem)
{
    return "Damaged raw frame file " + name + ": " + problem;
}

std::string RawFrameProblem::lineFor(const std::string& name) const
{
    // "<name> is 640 x 480; ..." from "it is 640 x 480; ...".
    return wrongSize ? name + reason.substr(2) : damagedRawFrameLine(name, reason);
}

std::optional<std::string> decodeRawFrame(const std::string& name, const std::vector<unsigned char>& bytes,
                                          cv::Size sensorSize, cv::Mat& image)
{
    if (std::optional<RawFrameProblem> problem = rawFrameProblem(bytes, sensorSize, image))
        return problem->lineFor(name);
    return std::nullopt;
}

std::optional<RawFrameProblem> rawFrameProblem(const std::vector<unsigned char>& bytes, cv::Size sensorSize,
                                               cv::Mat& image)
{
    image.release();
    if (hasBmpSignature(bytes))
        return decodeBmpRawFrame(bytes, sensorSize, image);

    // The header's size is judged before the decoder allocates the image:
    // a small file may promise a huge one. The whole file is at hand here,
    // so a header found only far into it (a TIFF's directory, a JPEG's frame
    // header after long metadata) counts too.
    if (const std::optional<cv::Size> declared = declaredImageSize(bytes); declared && *declared != sensorSize)
        return wrongSize(*declared, sensorSize);

    // Grayscale, as the raw frames have always been read, but at the file's
    // own depth, so that a 16-bit or floating-point image is seen as such
    // instead of being squeezed into 8 bits.
    DecodedImage decoded = decodeImageChecked(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    if (decoded.outcome == DecodedImage::Outcome::NotWhole)
        return damaged("it is not a whole image");
    if (decoded.outcome == DecodedImage::Outcome::DecoderComplained)
        return damaged("its decoder reported damage while reading it");
    if (decoded.image.depth() != CV_8U)
        return damaged(depthProblem(decoded.image.depth()));
    if (decoded.image.channels() != 1)
        return damaged("it does not read as one grey channel");
    if (decoded.image.size() != sensorSize)
        return wrongSize(decoded.image.size(), sensorSize);
    image = std::move(decoded.image);
    return std::nullopt;
}

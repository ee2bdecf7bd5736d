#include "image_file_writer.h"

#include <algorithm>
#include <cctype>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"

namespace {

// ".bmp" of "Frame-000001-IMAGE0.bmp"; empty when the last path element has
// no extension, which no encoder accepts.
std::string extensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return name.substr(dot);
}

bool isBmpExtension(std::string extension)
{
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bmp";
}

} // namespace

bool ImageFileWriter::write(const std::string& name, const cv::Mat& image)
{
    const std::string extension = extensionOf(name);
    if (isBmpExtension(extension) && BmpLayout::covers(image)) {
        // Written from the pixels where they lie: no encoded copy of them.
        const std::vector<ByteSpan>& pieces = bmp_.piecesOf(image);
        return writeFileAtomically(name, pieces.data(), pieces.size());
    }
    try {
        if (!cv::imencode(extension, image, encoded_))
            return false;
    } catch (const cv::Exception& error) {
        // Memory that ran out is no refusal of the image: the program's
        // guard reports it.
        if (error.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
        // OpenCV reports some refusals by raising instead of returning false;
        // for the caller both mean the same: the file is not there.
        return false;
    }
    return writeFileAtomically(name, encoded_.data(), encoded_.size());
}

bool writeImageFile(const std::string& name, const cv::Mat& image)
{
    ImageFileWriter writer;
    return writer.write(name, image);
}

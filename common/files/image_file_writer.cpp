#include "files/image_file_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "files/atomic_file.h"

namespace {

bool isBmpExtension(std::string extension)
{
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".bmp";
}

} // namespace

bool ImageFileWriter::write(const std::string& name, const cv::Mat& image)
{
    StagedFile file(name);
    return stage(file, image) && file.commit();
}

bool ImageFileWriter::stage(StagedFile& file, const cv::Mat& image, DigestOfPieces* digest)
{
    if (digest != nullptr)
        digest->reset();
    const std::string extension = fileNameExtension(file.finalName());
    if (isBmpExtension(extension) && BmpLayout::covers(image)) {
        // Written from the pixels where they lie: no encoded copy of them.
        const std::vector<ByteSpan>& pieces = bmp_.piecesOf(image);
        if (digest != nullptr)
            for (const ByteSpan& piece : pieces)
                digest->add(piece.data, piece.size);
        return file.write(pieces.data(), pieces.size());
    }
    try {
        if (!cv::imencode(extension, image, encoded_)) {
            errno = EINVAL; // no encoder takes this image under this name
            return false;
        }
    } catch (const cv::Exception& error) {
        // Memory that ran out is no refusal of the image: the program's
        // guard reports it.
        if (error.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
        // OpenCV reports some refusals by raising instead of returning false;
        // for the caller both mean the same: the file is not there.
        errno = EINVAL;
        return false;
    }
    if (digest != nullptr)
        digest->add(encoded_.data(), encoded_.size());
    return file.write(encoded_.data(), encoded_.size());
}

bool writeImageFile(const std::string& name, const cv::Mat& image)
{
    ImageFileWriter writer;
    return writer.write(name, image);
}

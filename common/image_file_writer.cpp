#include "image_file_writer.h"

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

} // namespace

bool ImageFileWriter::write(const std::string& name, const cv::Mat& image)
{
    StagedFile file(name);
    return stage(file, image) && file.commit();
}

bool ImageFileWriter::stage(StagedFile& file, const cv::Mat& image)
{
    try {
        if (!cv::imencode(extensionOf(file.finalName()), image, encoded_))
            return false;
    } catch (const cv::Exception&) {
        // OpenCV reports some refusals by raising instead of returning false;
        // for the caller both mean the same: the file is not there.
        return false;
    }
    return file.write(encoded_.data(), encoded_.size());
}

bool writeImageFile(const std::string& name, const cv::Mat& image)
{
    ImageFileWriter writer;
    return writer.write(name, image);
}

#include "image_file_writer.h"

#include <cerrno>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"

bool ImageFileWriter::write(const std::string& name, const cv::Mat& image)
{
    try {
        if (!cv::imencode(fileNameExtension(name), image, encoded_)) {
            errno = EINVAL; // no encoder takes this image under this name
            return false;
        }
    } catch (const cv::Exception&) {
        // OpenCV reports some refusals by raising instead of returning false;
        // for the caller both mean the same: the file is not there.
        errno = EINVAL;
        return false;
    }
    return writeFileAtomically(name, encoded_.data(), encoded_.size());
}

bool writeImageFile(const std::string& name, const cv::Mat& image)
{
    ImageFileWriter writer;
    return writer.write(name, image);
}

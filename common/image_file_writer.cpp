#include "image_file_writer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

bool writeImageFile(const std::string& name, const cv::Mat& image)
{
    try {
        return cv::imwrite(name, image);
    } catch (const cv::Exception&) {
        // OpenCV reports some refusals by raising instead of returning false;
        // for the caller both mean the same: the file is not there.
        return false;
    }
}

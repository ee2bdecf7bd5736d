// Writing an image file where a failure must be seen by the caller.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

// cv::imwrite with no encoder parameters, the file type following the name's
// extension. False when the file could not be written, including the cases
// where OpenCV raises an error instead of answering (a name whose extension
// no encoder knows, a matrix the encoder refuses).
bool writeImageFile(const std::string& name, const cv::Mat& image);

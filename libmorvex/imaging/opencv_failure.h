// OpenCV reports memory it could not get as a cv::Exception of its own
// (StsNoMem, "Insufficient memory"), not as std::bad_alloc. Code that
// catches OpenCV's failures to answer with a status of its own lets these
// pass, so that the library's boundary reports them as out of memory.
#pragma once

#include <opencv2/core.hpp>

namespace morvex {

inline bool isOutOfMemory(const cv::Exception& failure)
{
    return failure.code == cv::Error::StsNoMem;
}

} // namespace morvex

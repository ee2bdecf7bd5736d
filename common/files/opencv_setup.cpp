#include "files/opencv_setup.h"

#include <opencv2/core.hpp>

#include "parallel/opencv_threads.h"
#include "base/program_guard.h"

namespace {

bool isOpenCvOutOfMemory(const std::exception& error)
{
    const auto* opencv = dynamic_cast<const cv::Exception*>(&error);
    return opencv != nullptr && opencv->code == cv::Error::StsNoMem;
}

} // namespace

void prepareOpenCv()
{
    runOpenCvLoopsOnOwnWorkers();
    setOutOfMemoryTest(isOpenCvOutOfMemory);
}

// rig_develop: develops the recording in the working directory. For every
// frame set it writes one developed image per sensor and one stitched
// panorama, and it stops at the first frame set with a missing raw frame file.
//
// Exit status: 0 developed, 1 a device_info no rig can have, 3 an image file
// could not be written; a failed library call or an unusable device_info aborts.

#include <iostream>

#include <opencv2/core/utils/logger.hpp>

#include "development_stop.h"
#include "kyvra.h"
#include "offline_processor.h"
#include "sdk_calls.h"

int main()
{
    // The end of a recording is found by a raw frame file that cannot be
    // read; OpenCV would add a warning of its own to the program's lines.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    checkStatus(kyvraInitialize());

    int exitStatus = 0;
    try {
        OfflineProcessor processor;
        while (processor.processFrame()) {
        }
    } catch (const DevelopmentStop& stop) {
        // By now the frame's images and the modules are released.
        std::cerr << stop.what() << std::endl;
        exitStatus = stop.exitStatus();
    }

    kyvraShutdown(); // nothing is left that its status could change
    return exitStatus;
}

#include "offline_processor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <opencv2/core/utility.hpp>

#include "development_plan.h"
#include "development_stop.h"
#include "recording/device_info_checks.h"
#include "files/input_file.h"
#include "development/library_problem.h"
#include "base/messages.h"
#include "recording/recording_layout.h"
#include "development/rig_values.h"

OfflineProcessor::OfflineProcessor(const DevelopmentSettings& developmentSettings) : settings(developmentSettings)
{
    reportIfProblem(development.constructModules());
    loadDeviceInfo();
    // What the listing shows, before a file is read: how many frame sets the
    // progress counts to, and where a continued run starts.
    DevelopmentPlan plan;
    if (planDevelopment(deviceInfo.sensorCount, plan)) {
        frameSetsListed = plan.frameSets;
        if (settings.continueDeveloped)
            skippedFrameSets = plan.developed;
    } else if (settings.continueDeveloped) {
        printMessage(std::string("Cannot list the working directory (") + std::strerror(errno) +
                     "): no frame set is skipped");
    }
    frameNumber = static_cast<int32_t>(skippedFrameSets);
    // From here on this program keeps both processors busy itself: one
    // thread reads, one calls the library, one writes. OpenCV's pool (the
    // library's demosaicing and blending run on it) only added spinning and
    // hand-overs per frame set, so its loops run on the calling thread from
    // now; the set-up above (the blender's maps) still had the pool.
    cv::setNumThreads(1);
    // A frame set's images at most wait to be written; two frame sets of raw
    // frame files at most wait to be developed.
    output = std::make_unique<OrderedOutput>(static_cast<size_t>(deviceInfo.sensorCount) + 1);
    reader = std::make_unique<RawFrameReader>(deviceInfo.sensorCount, 2,
                                              cv::Size(deviceInfo.sensorWidth, deviceInfo.sensorHeight), frameNumber + 1);
}

OfflineProcessor::~OfflineProcessor()
{
    // Whatever the members' order: the library's modules go before the
    // threads that read and write for them.
    development.releaseModules();
}

void OfflineProcessor::loadDeviceInfo()
{
    const InputFile file = readInputFile(kDeviceInfoFileName, kMaxDeviceInfoBytes);
    if (file.state == InputFile::State::NotRegularFile || file.state == InputFile::State::TooLarge) {
        throw DevelopmentStop(std::string(kDeviceInfoFileName) + " cannot be a rig description: " +
                                  file.problem(kMaxDeviceInfoBytes),
                              kExitRejectedRecording);
    }
    if (!file.read()) {
        printMessage("failed to open device_info file");
        std::abort();
    }
    RigValues values = readRigValues(std::string(file.bytes.begin(), file.bytes.end()));
    deviceInfo = values.header;
    if (std::optional<RigValuesRefusal> refusal = checkRigValues(values)) {
        if (refusal->unsupportedModel) {
            printMessage(refusal->line);
            std::abort();
        }
        throw DevelopmentStop(refusal->line, kExitRejectedRecording);
    }
    for (const std::string& warning : warningLines(values))
        printMessage(warning);
    reportIfProblem(development.configureImageFilter(values.header));
    reportIfProblem(development.configureBlender(values));
    // The values and the file go here; the blender kept copies.
}

// OfflineProcessor: develops the recording in the working directory frame
// set by frame set. It creates the debayer filter, the image filter and the
// blender, configures them once from device_info, and then, per frame set,
// develops every sensor's raw frame file and stitches the developed images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk_calls.h"

class OfflineProcessor {
public:
    // Creates the three modules and applies device_info. Aborts on a failed
    // library call, a missing device_info or an unsupported model; throws
    // DevelopmentStop for a sensor count no rig can have.
    OfflineProcessor();
    ~OfflineProcessor();
    OfflineProcessor(const OfflineProcessor&) = delete;
    OfflineProcessor& operator=(const OfflineProcessor&) = delete;

    // Develops the next frame set: true once its panorama is written, false
    // when one of its raw frame files cannot be read (end of the recording).
    // Throws DevelopmentStop when an image file cannot be written.
    bool processFrame();

private:
    void loadDeviceInfo();
    // The stitched image of the developed images, in a kyvraFreeImage holder.
    ImageHolder blendImages(const std::vector<ImageHolder>& images);

    std::string model;
    std::string secondId;
    int32_t color = 0;
    int32_t sensorCount = 0;
    int32_t sensorWidth = 0;
    int32_t sensorHeight = 0;
    int32_t value16 = 0;
    int32_t value17 = 0;
    int32_t value18 = 0;
    int32_t value19 = 0;
    int32_t value20 = 0;
    int32_t value21 = 0;
    int32_t value22 = 0;
    int32_t stitchingRadius = 0;
    int32_t stitchingRotation = 0;
    int32_t stitchingScaleWidth = 0;
    int32_t stitchingCrop = 0;
    ModuleHolder debayerFilter;
    ModuleHolder imageFilter;
    ModuleHolder blender;
    int32_t frameNumber = 0;
};

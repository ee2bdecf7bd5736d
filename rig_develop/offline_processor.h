// OfflineProcessor: develops the recording in the working directory frame
// set by frame set. It creates the debayer filter, the image filter and the
// blender, configures them once from device_info, and then, per frame set,
// develops every sensor's raw frame file and stitches the developed images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ordered_output.h"
#include "raw_frame_reader.h"
#include "recording_layout.h"
#include "sdk_calls.h"

class OfflineProcessor {
public:
    // Creates the three modules and applies device_info. Aborts on a failed
    // library call, a missing device_info or an unsupported model; throws
    // DevelopmentStop for a device_info no library could take.
    OfflineProcessor();
    ~OfflineProcessor();
    OfflineProcessor(const OfflineProcessor&) = delete;
    OfflineProcessor& operator=(const OfflineProcessor&) = delete;

    // Develops the next frame set: true once its panorama is written, false
    // when one of its raw frame files does not exist (end of the recording).
    // Throws DevelopmentStop when a raw frame file exists but is damaged or
    // an image file cannot be written.
    //
    // The library is called on this thread only, in the order of a plain
    // loop. Meanwhile the next frame set's raw frame files are read ahead and
    // the developed images are written behind, on threads of their own; a
    // frame set's writes are finished before its records are released and
    // before the library is called for the next frame set, so a failed write
    // ends the run where a plain loop would have ended it.
    bool processFrame();

    // Frame sets developed completely so far.
    int framesDeveloped() const { return developedFrameSets; }

private:
    // Reads device_info, checks it (the model, then what no library could
    // take) and configures the image filter and the
    // blender from it.
    void loadDeviceInfo();
    void configureImageFilter();
    // Stitching parameters, then the size and calibration of exactly the
    // sensors whose images blendImages will hand over.
    void configureBlender(const SensorCalibrationStores& calibration);
    // The stitched image of the developed images, in a kyvraFreeImage holder.
    ImageHolder blendImages(const std::vector<ImageHolder>& images);
    // Throws the DevelopmentStop of the first image that could not be written.
    void stopIfWriteFailed();

    // The header of device_info as read: model, identification and the
    // fifteen integers of the parameter line.
    DeviceInfoHeader deviceInfo;
    ModuleHolder debayerFilter;
    ModuleHolder imageFilter;
    ModuleHolder blender;
    int32_t frameNumber = 0;
    int developedFrameSets = 0;
    // Made once device_info is known to be usable.
    std::unique_ptr<OrderedOutput> output;
    std::unique_ptr<RawFrameReader> reader;
};

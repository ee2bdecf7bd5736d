// OfflineProcessor: develops the recording in the working directory frame
// set by frame set. It creates the debayer filter, the image filter and the
// blender, configures them once from device_info, and then, per frame set,
// develops every sensor's raw frame file and stitches the developed images.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/ordered_output.h"
#include "raw_frame_reader.h"
#include "recording/recording_layout.h"
#include "development/rig_development.h"

// How a run goes about the recording.
struct DevelopmentSettings {
    // No "Processing frame", "Reading" or "Writing" lines.
    bool quiet = false;
    // Frame sets that an earlier run developed whole, from the first, are
    // skipped: developing starts at the first one that is not.
    bool continueDeveloped = false;
};

class OfflineProcessor {
public:
    // Creates the three modules, applies device_info and looks at how far
    // the recording goes (and, to continue, how far it is developed). Aborts
    // on a failed library call, a missing device_info or an unsupported
    // model; throws DevelopmentStop for a device_info no library could take.
    explicit OfflineProcessor(const DevelopmentSettings& settings = {});
    // Releases the modules first, then ends the reading and writing.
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
    // Frame sets skipped at the start as developed by an earlier run.
    int64_t framesSkipped() const { return skippedFrameSets; }
    // The number of the frame set the next processFrame develops.
    int64_t nextFrameNumber() const { return static_cast<int64_t>(frameNumber) + 1; }
    // The frame sets the recording holds, as its listing showed them before
    // developing started; nothing when the directory could not be listed.
    std::optional<int64_t> frameSetsInRecording() const { return frameSetsListed; }

private:
    // Reads device_info, checks it and configures the image filter and the
    // blender from it. Aborts unless the model is one this program develops;
    // stops for what no library could take (a sensor count no rig can have,
    // a parameter line that is not whole, an image size that cannot be held
    // in memory, a calibration value that is not finite).
    void loadDeviceInfo();
    // A progress line ("Processing frame 3", "Reading ...", "Writing ..."),
    // printed in turn with the writes unless the run is quiet.
    void say(const std::string& line);
    // Throws the DevelopmentStop of the first image that could not be written.
    void stopIfWriteFailed();

    // The header of device_info as read: model, identification and the
    // fifteen integers of the parameter line.
    DeviceInfoHeader deviceInfo;
    const DevelopmentSettings settings;
    int32_t frameNumber = 0;
    int developedFrameSets = 0;
    int64_t skippedFrameSets = 0;
    std::optional<int64_t> frameSetsListed;
    // Made once device_info is known to be usable.
    std::unique_ptr<OrderedOutput> output;
    std::unique_ptr<RawFrameReader> reader;
    // The debayer filter, the image filter and the blender; the destructor
    // releases them before the reading and writing threads are joined.
    RigDevelopment development;
};

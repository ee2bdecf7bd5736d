// The per-frame half of OfflineProcessor: develop every sensor's raw frame
// file of one frame set, then stitch the developed images.
#include <cstring>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "development_stop.h"
#include "library_problem.h"
#include "offline_processor.h"
#include "ordered_output.h"
#include "program_guard.h"
#include "raw_frame_reader.h"
#include "recording_layout.h"

namespace {

// Declared after a frame set's records, so it goes first: the frame set's
// writes, which view the records' pixels, are finished before the records
// are released, on every way out of processFrame.
class WritesSettledFirst {
public:
    explicit WritesSettledFirst(OrderedOutput& output)
        : output_(output)
    {
    }
    ~WritesSettledFirst() { output_.settle(); }
    WritesSettledFirst(const WritesSettledFirst&) = delete;
    WritesSettledFirst& operator=(const WritesSettledFirst&) = delete;

private:
    OrderedOutput& output_;
};

} // namespace

void OfflineProcessor::stopIfWriteFailed()
{
    // A developed or stitched image that did not reach the disk ends the
    // run: the recording would otherwise look developed while it is not.
    if (const std::optional<WriteFailure> failed = output->failure())
        throw DevelopmentStop("Failed to write image " + failed->name + ": " + std::strerror(failed->error),
                              kExitWriteFailed);
}

bool OfflineProcessor::processFrame()
{
    ++frameNumber;
    setProgramActivity("developing frame set", frameNumber);
    output->say("Processing frame " + std::to_string(frameNumber));

    // Declared so that they go in the order developed images (with the raw
    // records over the raw matrices), raw matrices: no record outlives the
    // pixels it views.
    std::vector<cv::Mat> rawMatrices(deviceInfo.sensorCount);
    std::vector<DevelopedSensor> developedImages(deviceInfo.sensorCount);
    WritesSettledFirst settled(*output);

    for (int sensor = 0; sensor < deviceInfo.sensorCount; ++sensor) {
        // The images of earlier sensors are written meanwhile; once one has
        // failed, the library is given no more work.
        stopIfWriteFailed();
        output->say("Reading " + rawFrameFileName(frameNumber, sensor));
        RawFrame raw = reader->next(); // read ahead, in this order
        if (raw.state != RawFrame::State::Read) {
            // Once what was handed over before it is on disk: the first
            // incomplete frame set ends the recording; a file that is there
            // but cannot be used is damage, not the end of the recording.
            output->settle();
            stopIfWriteFailed();
            if (raw.state == RawFrame::State::Damaged)
                throw DevelopmentStop(raw.damage, kExitDamagedRecording);
            return false;
        }
        rawMatrices[sensor] = std::move(raw.image);

        const std::optional<LibraryProblem> problem =
            development.developSensor(sensor, rawMatrices[sensor], developedImages[sensor]);
        const std::string developedName = developedImageFileName(frameNumber, sensor);
        // The library delivered an image that cannot be used: that is found
        // on the way to its file, after the line that names it.
        if (problem && problem->kind == LibraryProblem::Kind::UnusableImage)
            output->say("Writing " + developedName);
        reportIfProblem(problem);
        output->say("Writing " + developedName);
        output->write(developedName, developedImages[sensor].image);
    }

    stopIfWriteFailed();
    const std::string stitchedName = stitchedImageFileName(frameNumber);
    output->say("Writing " + stitchedName);
    StitchedPanorama stitched;
    reportIfProblem(development.stitch(developedImages, stitched));
    output->write(stitchedName, stitched.image);
    // The stitched image is released on the way out: its write must be done.
    output->settle();
    stopIfWriteFailed();
    ++developedFrameSets;
    return true;
}

// The per-frame half of OfflineProcessor: develop every sensor's raw frame
// file of one frame set, then stitch the developed images.
#include <cstring>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "development_stop.h"
#include "development/library_problem.h"
#include "offline_processor.h"
#include "recording/ordered_output.h"
#include "base/program_guard.h"
#include "raw_frame_reader.h"
#include "recording/recording_layout.h"

namespace {

// The frame set in the library's hands: its raw matrices, developed images
// and panorama, and the output their images are written through. Whatever way
// processFrame leaves, the frame set's writes are finished before its
// records go (the destructor's body runs before any member goes), so every
// record is released on this thread, after its file, as in a plain loop.
class FrameSetInProgress {
public:
    FrameSetInProgress(OrderedOutput& output, int sensorCount)
        : rawMatrices(static_cast<size_t>(sensorCount)), developedImages(static_cast<size_t>(sensorCount)),
          output_(output)
    {
    }
    ~FrameSetInProgress() { output_.settle(); }
    FrameSetInProgress(const FrameSetInProgress&) = delete;
    FrameSetInProgress& operator=(const FrameSetInProgress&) = delete;

    std::vector<cv::Mat> rawMatrices;
    std::vector<DevelopedSensor> developedImages; // each holds its raw matrix's pixels
    StitchedPanorama stitched;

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

void OfflineProcessor::say(const std::string& line)
{
    if (!settings.quiet)
        output->say(line);
}

bool OfflineProcessor::processFrame()
{
    ++frameNumber;
    setProgramActivity("developing frame set", frameNumber);
    say("Processing frame " + std::to_string(frameNumber));

    FrameSetInProgress frameSet(*output, deviceInfo.sensorCount);
    std::vector<cv::Mat>& rawMatrices = frameSet.rawMatrices;
    std::vector<DevelopedSensor>& developedImages = frameSet.developedImages;

    for (int sensor = 0; sensor < deviceInfo.sensorCount; ++sensor) {
        // The images of earlier sensors are written meanwhile; once one has
        // failed, the library is given no more work.
        stopIfWriteFailed();
        say("Reading " + rawFrameFileName(frameNumber, sensor));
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
            say("Writing " + developedName);
        reportIfProblem(problem);
        say("Writing " + developedName);
        // The write holds the record its pixels are in; this frame set holds
        // it too, until its writes are done, so the library releases it here.
        output->write(developedName, OwnedImage{developedImages[sensor].image, developedImages[sensor].record});
    }

    stopIfWriteFailed();
    const std::string stitchedName = stitchedImageFileName(frameNumber);
    say("Writing " + stitchedName);
    reportIfProblem(development.stitch(developedImages, frameSet.stitched));
    output->write(stitchedName, OwnedImage{frameSet.stitched.image, frameSet.stitched.record});
    output->settle();
    stopIfWriteFailed();
    ++developedFrameSets;
    return true;
}

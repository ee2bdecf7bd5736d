// The per-frame half of OfflineProcessor: develop every sensor's raw frame
// file of one frame set, then stitch the developed images.
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_selection.h"
#include "channel_swap.h"
#include "development_stop.h"
#include "image_bridge.h"
#include "offline_processor.h"
#include "ordered_output.h"
#include "program_guard.h"
#include "raw_frame_reader.h"
#include "recording_layout.h"

namespace {

// The colour swap needs three channels; a filter that delivers one leaves
// nothing to swap, and OpenCV would raise an error the program cannot
// recover from.
void requireColourImage(const cv::Mat& developed, int sensor)
{
    if (developed.channels() != 3) {
        settleOutputBeforeAbort();
        std::cerr << "The image filter delivered a " << developed.channels() << "-channel image for sensor "
                  << sensor << " of a colour recording; a developed colour image needs 3 channels" << std::endl;
        std::abort();
    }
}

// The matrix view of a record that the library made; what the bridge cannot
// view ends the process, after what was handed over before it is out.
cv::Mat viewOf(const ImageHolder& image)
{
    if (!isConvertible(*image))
        settleOutputBeforeAbort();
    cv::Mat view;
    convertImage(image, view);
    return view;
}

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

    // Declared so that they go in the order developed images, raw records,
    // raw matrices: no record outlives the pixels it views.
    std::vector<cv::Mat> rawMatrices(deviceInfo.sensorCount);
    std::vector<std::shared_ptr<_KyvraImage>> rawRecords(deviceInfo.sensorCount);
    std::vector<ImageHolder> developedImages(deviceInfo.sensorCount);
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

        rawRecords[sensor] = allocateRecord();
        convertMatrix(rawMatrices[sensor], rawRecords[sensor].get());

        ImageHolder current = rawRecords[sensor];
        if (deviceInfo.color != 0)
            current = filterWith(debayerFilter, current);
        developedImages[sensor] = filterWith(imageFilter, current);
        current.reset(); // a debayered record is no longer needed

        const std::string developedName = developedImageFileName(frameNumber, sensor);
        output->say("Writing " + developedName);
        cv::Mat developed = viewOf(developedImages[sensor]);
        if (deviceInfo.color != 0) {
            requireColourImage(developed, sensor);
            // In place: the record shares these pixels, so the blender gets
            // the swapped channels too.
            swapFirstAndThirdChannels(developed);
        }
        output->write(developedName, developed);
    }

    stopIfWriteFailed();
    const std::string stitchedName = stitchedImageFileName(frameNumber);
    output->say("Writing " + stitchedName);
    ImageHolder stitched = blendImages(developedImages);
    output->write(stitchedName, viewOf(stitched));
    // The stitched image is released on the way out: its write must be done.
    output->settle();
    stopIfWriteFailed();
    ++developedFrameSets;
    return true;
}

ImageHolder OfflineProcessor::blendImages(const std::vector<ImageHolder>& images)
{
    // Plain pointers: the caller's sequence keeps the records alive.
    std::vector<_KyvraImage*> selected;
    for (int position : strideSensors(blendStride(deviceInfo.model), static_cast<int>(images.size())))
        selected.push_back(images[position].get());

    const KyvraBlendTable& blend = blendInterface(blender);
    _KyvraImage* stitched = nullptr;
    checkStatus(blend.compute(blender.get(), selected.data(), &stitched));
    if (stitched == nullptr)
        reportMissingResult("compute delivered no image");
    return ImageHolder(stitched, kyvraFreeImage);
}

/*
 * Serves the reads of one simulated device, from a renderer or from a recording. A read goes
 * through checkTypes, nextFrameSet and render in that order: render uses the sensor numbers as
 * vector indices without checking them, so it relies on checkTypes having accepted the same types.
 * Frame sets count from 1 in all of this, while the recording is asked with numbers from 0.
 */
#include "sim/device.h"

#include "imaging/image_records.h"
#include "runtime/ownership.h"
#include "runtime/status.h"
#include "sim/rig_filter.h"

namespace morvex {

namespace {

bool isRawType(int type)
{
    return type >= KYVRA_RAW_IMAGE0 && type < KYVRA_RAW_IMAGE0 + KYVRA_MAX_SENSORS;
}

bool isProcessedType(int type)
{
    return type >= KYVRA_IMAGE0 && type < KYVRA_IMAGE0 + KYVRA_MAX_SENSORS;
}

// Valid only for a type that one of the two tests above accepts: 18 is the raw image of sensor 2,
// 3 its processed image.
int sensorOfType(int type)
{
    return isRawType(type) ? type - KYVRA_RAW_IMAGE0 : type - KYVRA_IMAGE0;
}

} // namespace

// A negative sensor count is taken as 0 for the scratch images; cast to size_t as it is, it would
// ask for an enormous vector.
Device::Device(const DeviceSource& source, double fps, const FrameNumbering& numbering)
    : rig_(source.rig), replay_(source.replay),
      filter_(filterSettingsOfRig(source.rig)), pacer_(fps), numbering_(numbering),
      rawScratch_(static_cast<size_t>(std::max(0, source.rig.sensorCount)))
{
    if (!replay_) {
        renderer_ = std::make_unique<RigRenderer>(rig_, source.photometry);
        // A device with a frame rate renders now rather than inside its
        // first read: its clock starts at that read, and every read after
        // it costs a frame set's worth. Without a rate there is no clock to
        // fall behind, and a device that is only asked for its values never
        // renders at all.
        if (fps > 0.0) {
            renderer_->renderStills();
            // And the memory of a frame set's raw records, mapped now.
            reserveLibraryImages(rig_.width, rig_.height, KYVRA_FORMAT_GRAY8, rig_.sensorCount);
        }
    }
}

int Device::checkTypes(int count, const int* types, std::string& detail) const
{
    for (int k = 0; k < count; ++k) {
        const int type = types[k];
        if (!isRawType(type) && !isProcessedType(type)) {
            detail = "data type " + std::to_string(type) + " (entry " + std::to_string(k) +
                     ") is neither 1 + sensor nor 16 + sensor";
            return kUnknownDataType;
        }
        if (sensorOfType(type) >= rig_.sensorCount) {
            detail = "data type " + std::to_string(type) + " (entry " + std::to_string(k) + ") names sensor " +
                     std::to_string(sensorOfType(type)) + " of a rig with " + std::to_string(rig_.sensorCount) +
                     " sensors";
            return kNoSuchSensor;
        }
    }
    if (rig_.width <= 0 || rig_.height <= 0) {
        // A request for no images passes even when the rig has no pixels.
        if (count > 0) {
            detail = "the rig's images are empty";
            return kBadImage;
        }
    }
    return kOk;
}

int Device::rawImage(int sensor, int64_t index, cv::Mat& out, std::string& detail) const
{
    if (replay_) {
        std::string why;
        // Frame set 1 is entry 0 of the recording.
        const int status = replay_->rawImage(index - 1, sensor, out, &why);
        if (status != kOk)
            detail = why.empty() ? "recording '" + replay_->directory() + "': raw frame file of sensor " +
                                       std::to_string(sensor) + " cannot be read"
                                 : why;
        return status;
    }
    // The constructor leaves renderer_ null only when there is a replay, and that case has
    // returned above.
    renderer_->renderRaw(sensor, index, out);
    return kOk;
}

int Device::processedImage(const cv::Mat& raw, cv::Mat& out) const
{
    if (rig_.color == 0) {
        filter_.apply(raw, out);
        return kOk;
    }
    // Debayering rebuilds colour from neighbouring pixels, so a single row or column is refused. A
    // mono rig has returned before this and has no such limit.
    if (raw.rows < 2 || raw.cols < 2)
        return kBadImage;
    debayerToRgb(raw, out);
    filter_.apply(out, out);
    return kOk;
}

std::optional<int64_t> Device::nextFrameSet(bool wait)
{
    // One timeout for the whole read, however many dropped frame sets it
    // waits past.
    const FramePacer::Clock::time_point waitUntil =
        wait ? FramePacer::Clock::now() + kReadTimeout : FramePacer::Clock::time_point::min();
    // Each call uses up a frame set, dropped or not. Without a rate and with 3 and 4 dropped, the
    // read after frame set 2 takes 3, 4 and 5 and delivers 5. With a rate, the loop may also end
    // with nothing, when the next frame set is not due by waitUntil.
    std::optional<int64_t> frameSet = pacer_.next(waitUntil);
    while (frameSet && numbering_.dropped(*frameSet))
        frameSet = pacer_.next(waitUntil);
    return frameSet;
}

void Device::stamp(_KyvraImage& record, int64_t frameSet, int sensor) const
{
    if (replay_) {
        // A frame set without a recorded stamp falls through to the device's own numbering and
        // clock.
        if (const std::optional<RecordedStamp> recorded = replay_->recordedStamp(frameSet - 1, sensor)) {
            record.index = recorded->index;
            record.time_ns = recorded->timeNs;
            return;
        }
    }
    record.index = numbering_.indexOf(frameSet, sensor);
    // The same for every sensor of the frame set: without a rate, frame set 3 gets 3 x 40000000 =
    // 120000000 ns.
    record.time_ns = pacer_.timeOf(frameSet);
}

int Device::render(int64_t index, int count, const int* types, std::vector<ReleaseOnFailure>& records,
                   std::string& detail)
{
    const std::lock_guard<std::mutex> rendering(rendering_);
    int status = kOk;
    // Released again by the guards when anything below fails or throws.
    std::vector<ReleaseOnFailure> made(static_cast<size_t>(count));
    // Raw images first, straight into their records; a processed image of
    // the same sensor then starts from that record instead of rendering again.
    std::vector<cv::Mat> rawOfSensor(static_cast<size_t>(rig_.sensorCount));
    // Pass 0 makes the raw images, pass 1 the processed ones. For types {1, 16}, entry 1 is filled
    // first and entry 0 is then computed from it; each record still lands at its own place in the
    // request.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < count; ++k) {
            const int type = types[k];
            const bool raw = isRawType(type);
            if (raw != (pass == 0))
                continue;
            const int sensor = sensorOfType(type);
            const int format = raw || rig_.color == 0 ? KYVRA_FORMAT_GRAY8 : KYVRA_FORMAT_RGB24;
            ReleaseOnFailure& slot = made[static_cast<size_t>(k)];
            slot = ReleaseOnFailure(newLibraryImage(rig_.width, rig_.height, format), destroyWithFree);
            _KyvraImage* record = slot.get<_KyvraImage>();
            if (record == nullptr)
                return kOutOfMemory;
            stamp(*record, index, sensor);
            cv::Mat view = viewOfRecord(*record);
            cv::Mat& rawImageOfSensor = rawOfSensor[static_cast<size_t>(sensor)];
            if (raw) {
                if (rawImageOfSensor.empty()) {
                    status = rawImage(sensor, index, view, detail);
                    if (status != kOk)
                        return status;
                    // Shares the record's pixels instead of copying them, which holds because
                    // `made` keeps the record alive until the end of the loops.
                    rawImageOfSensor = view;
                } else {
                    // The same raw image asked for twice is rendered once, then copied, as each
                    // record has its own memory.
                    rawImageOfSensor.copyTo(view);
                }
                continue;
            }
            if (rawImageOfSensor.empty()) {
                cv::Mat& scratch = rawScratch_[static_cast<size_t>(sensor)];
                // Allocates only when the size or type changes, so later reads reuse the memory;
                // the rendering lock keeps two reads from sharing it at once.
                scratch.create(rig_.height, rig_.width, CV_8UC1);
                status = rawImage(sensor, index, scratch, detail);
                if (status != kOk)
                    return status;
                // A second processed entry of this sensor finds the raw image here and does not
                // render it again.
                rawImageOfSensor = scratch;
            }
            status = processedImage(rawImageOfSensor, view);
            if (status != kOk) {
                detail = "processed images need a rig of at least 2 x 2 pixels";
                return status;
            }
        }
    }
    // Handed over only when every image is made, so a failure leaves the caller's `records` as
    // they were.
    records = std::move(made);
    return kOk;
}

} // namespace morvex

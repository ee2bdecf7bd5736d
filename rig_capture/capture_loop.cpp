#include "capture_loop.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "image_bridge/image_bridge.h"
#include "base/messages.h"
#include "recording/ordered_output.h"
#include "device/sdk_error.h"

namespace {

// Frame sets of pixel memory kept mapped ahead of the reader's need.
constexpr size_t kSpareFrameSets = 2;

// At least one entry, so the tables handed to the library are never null,
// even for a rig without sensors.
size_t tableSize(int sensorCount)
{
    return static_cast<size_t>(std::max(sensorCount, 1));
}

} // namespace

DeviceFrameSource::DeviceFrameSource(KyvraDevice device, int sensorCount)
    : device_(device), sensorCount_(sensorCount), requests_(tableSize(sensorCount), 0)
{
    for (int k = 0; k < sensorCount_; ++k)
        requests_[static_cast<size_t>(k)] = KYVRA_RAW_IMAGE0 + k;
}

int DeviceFrameSource::read(_KyvraImage** records)
{
    return kyvraDeviceReadData(device_, sensorCount_, requests_.data(), nullptr, records, 1);
}

void DeviceFrameSource::release(_KyvraImage* record)
{
    kyvraFreeImage(record); // its status tells nothing the capture could act on
}

CaptureLoop::CaptureLoop(Settings settings)
    : settings_(std::move(settings)), results_(tableSize(settings_.sensorCount), nullptr),
      buffers_(static_cast<size_t>(std::min<uint64_t>(settings_.queueBytes, SIZE_MAX)),
               kSpareFrameSets * tableSize(settings_.sensorCount),
               static_cast<size_t>(std::min<uint64_t>(settings_.expectedImageBytes, SIZE_MAX)))
{
}

CaptureLoop::End CaptureLoop::run(FrameSource& source, FrameSetRecording& recording,
                                  const std::vector<FrameSetSink*>& others)
{
    std::string failureLine;
    if (!recording.begin(failureLine)) {
        // No record is held yet.
        printMessage(failureLine);
        return End::WriteFailed;
    }
    startedAt_ = std::chrono::steady_clock::now();
    bool freeSpaceLow = false;
    for (;;) {
        // The next frame set is taken to be the size of the last one; the
        // first, the size the rig told.
        const uint64_t nextBytes = lastFrameSetBytes_ > 0 ? lastFrameSetBytes_
                                                          : settings_.expectedImageBytes *
                                                                static_cast<uint64_t>(std::max(settings_.sensorCount, 0));
        if (!endReached() && !recording.failed() && !recording.roomFor(nextBytes, settings_.sensorCount)) {
            freeSpaceLow = true;
            break;
        }
        if (!readFrameSet(source, recording))
            break;
        CapturedFrameSet frameSet;
        frameSet.readAt = CapturedFrameSet::Clock::now();
        frameSet.number = ++frameNumber_;
        reportIndices(recording, frameSet);
        recording.say("Captured frame: " + std::to_string(frameNumber_));
        copyAndRelease(source, frameSet);
        lastFrameSetBytes_ = frameSet.bytes;
        // The reader goes on at once, the first frame set included: waiting
        // for its files would lose the frame sets the rig makes meanwhile. A
        // write that fails stops the reading as soon as it is known, and
        // nothing read after it is written.
        recording.take(frameSet);
        for (FrameSetSink* sink : others)
            sink->take(frameSet);
        // The frame set's buffers go back to the pool once the recording has
        // written them.
    }
    // Nothing is written or printed after this.
    if (const std::optional<std::string> failure = recording.finish()) {
        printMessage(*failure);
        return End::WriteFailed;
    }
    if (freeSpaceLow) {
        printMessage(recording.freeSpaceLine());
        return End::FreeSpaceLow;
    }
    return End::Stopped;
}

bool CaptureLoop::endReached() const
{
    if (settings_.stopWanted && settings_.stopWanted())
        return true;
    if (settings_.frameSetLimit > 0 && frameNumber_ >= settings_.frameSetLimit)
        return true;
    return settings_.duration && std::chrono::steady_clock::now() - startedAt_ >= *settings_.duration;
}

bool CaptureLoop::readFrameSet(FrameSource& source, FrameSetRecording& recording)
{
    for (;;) {
        // A failed write ends the reading too, even while the rig delivers
        // nothing.
        if (endReached() || recording.failed())
            return false;
        const int status = source.read(results_.data());
        if (status == KYVRA_NO_DATA)
            continue; // nothing delivered yet: ask again at once
        if (status != KYVRA_SUCCESS) {
            // What was read before is settled first, as if every file had
            // been written on the spot. A write of it that failed came
            // before this read, and is what the capture reports: run() ends
            // with its line.
            recording.settle();
            if (recording.failed())
                return false;
            reportLibraryFailure(status);
        }
        return true;
    }
}

void CaptureLoop::reportIndices(FrameSetRecording& recording, CapturedFrameSet& frameSet)
{
    indices_.clear();
    for (int k = 0; k < settings_.sensorCount; ++k)
        indices_.push_back(results_[static_cast<size_t>(k)]->index);
    const IndexPattern::FrameSetReport report = pattern_.observe(indices_);
    for (const IndexPattern::Gap& gap : report.gaps) {
        // Counted as the rig counts its frame sets, the first one captured
        // being 1: the missed ones before this gap come first.
        const uint64_t missedBefore = static_cast<uint64_t>(pattern_.missedTotal()) - static_cast<uint64_t>(gap.missed);
        lastGap_ = MissedFrameSets{static_cast<uint64_t>(gap.beforeFrameSet) + missedBefore,
                                   static_cast<uint64_t>(gap.missed)};
        recording.say("Missed " + std::to_string(gap.missed) + " frame sets before frame " +
                      std::to_string(gap.beforeFrameSet));
    }
    if (report.outOfStep) {
        recording.say("Sensor " + std::to_string(report.outOfStep->sensor) + " out of step in frame " +
                      std::to_string(frameNumber_) + ": index " + std::to_string(report.outOfStep->index) +
                      ", expected " + std::to_string(report.outOfStep->expected));
    }
    if (pattern_.known())
        frameSet.missedTotal = static_cast<uint64_t>(pattern_.missedTotal());
    frameSet.lastGap = lastGap_;
}

void CaptureLoop::copyAndRelease(FrameSource& source, CapturedFrameSet& frameSet)
{
    frameSet.images.reserve(static_cast<size_t>(settings_.sensorCount));
    for (int k = 0; k < settings_.sensorCount; ++k) {
        _KyvraImage*& record = results_[static_cast<size_t>(k)];
        cv::Mat view;
        convertRawImage(*record, view);
        // Into memory already mapped: a frame set in fresh memory would
        // cost a page fault every 4 kB, more than the copy itself.
        auto buffer = std::make_shared<FrameBufferPool::Buffer>(buffers_.take(view.total() * view.elemSize()));
        cv::Mat image(view.rows, view.cols, view.type(), buffer->data());
        view.copyTo(image); // same size and type: fills the buffer in place
        frameSet.bytes += static_cast<uint64_t>(image.total()) * image.elemSize();
        frameSet.stamps.push_back(FrameTimestamp{frameNumber_, k, record->index, record->time_ns});
        frameSet.images.push_back(OwnedImage{image, std::move(buffer)});
        view.release(); // the view must not outlive the record's pixels
        source.release(record);
        record = nullptr;
    }
}

std::string CaptureLoop::closingMessage() const
{
    std::string message = "Captured " + std::to_string(frameNumber_) + " frame sets";
    if (pattern_.known())
        message += ", " + std::to_string(pattern_.missedTotal()) + " missed";
    return message;
}

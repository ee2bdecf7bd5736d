#include "capture_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "image_bridge.h"
#include "messages.h"
#include "recording_layout.h"
#include "sdk_error.h"
#include "stop_request.h"
#include "test_write_gate.h"

namespace {

// Said when the queue has drained after "Writing cannot keep up".
constexpr const char* kCaughtUpLine = "Writing has caught up";

// Frame sets of pixel memory kept mapped ahead of the reader's need.
constexpr size_t kSpareFrameSets = 2;

} // namespace

// "Failed to write image <name>: <reason>", or for the time stamps file,
// which is no image, "Failed to write timestamps.csv: <reason>".
std::string writeFailureLine(const WriteFailure& failure)
{
    const std::string what = failure.name == kTimestampsFileName ? failure.name : "image " + failure.name;
    return "Failed to write " + what + ": " + std::strerror(failure.error);
}

CaptureLoop::CaptureLoop(KyvraDevice device, int sensorCount, uint64_t queueBytes, uint64_t expectedImageBytes,
                         PreviewOffer* preview, PreviewExchange* figures)
    : device_(device), sensorCount_(sensorCount), queueBytes_(queueBytes), preview_(preview),
      // At least one entry, so the tables handed to the library are never
      // null, even for a rig without sensors.
      requests_(static_cast<size_t>(std::max(sensorCount, 1)), 0),
      results_(static_cast<size_t>(std::max(sensorCount, 1)), nullptr),
      buffers_(static_cast<size_t>(std::min<uint64_t>(queueBytes, SIZE_MAX)),
               kSpareFrameSets * static_cast<size_t>(std::max(sensorCount, 1)),
               static_cast<size_t>(std::min<uint64_t>(expectedImageBytes, SIZE_MAX))),
      freeSpace_(queueBytes), figures_(figures)
{
    for (int k = 0; k < sensorCount_; ++k)
        requests_[static_cast<size_t>(k)] = KYVRA_RAW_IMAGE0 + k;
}

OrderedOutput::Options CaptureLoop::outputOptions()
{
    OrderedOutput::Options options;
    options.writers = kWriters;
    options.capacity = queueBytes_;
    options.beforeWrite = [this](OrderedOutput& output, const std::string&) {
        if (freeSpace_.lowNow())
            output.sayNow(kLowFreeSpaceLine);
        waitAtTestWriteGate();
    };
    return options;
}

CaptureLoop::End CaptureLoop::run()
{
    if (!timestamps_.create()) {
        // No record is held yet.
        printMessage(writeFailureLine(WriteFailure{kTimestampsFileName, errno}));
        return End::WriteFailed;
    }
    std::optional<WriteFailure> failure;
    {
        OrderedOutput output(outputOptions());
        FrameSetCopy copy;
        while (readFrameSet(output)) {
            const PreviewOffer::Clock::time_point readAt = PreviewOffer::Clock::now();
            ++frameNumber_;
            reportIndices(output);
            output.say("Captured frame: " + std::to_string(frameNumber_));
            copyAndRelease(copy);
            reportQueue(output, copy.bytes);
            // Taken only when the preview is free for one, and then copied:
            // the buffers go on to the writers as they are.
            if (preview_ != nullptr)
                preview_->offer(static_cast<uint64_t>(frameNumber_), readAt, copy.images, output.pendingWeight(),
                                queueBytes_);
            // The reader goes on at once, the first frame set included:
            // waiting for its files would lose the frame sets the rig makes
            // meanwhile. A write that fails stops the reading as soon as
            // it is known, and nothing read after it is written.
            handOver(output, copy);
            if (figures_ != nullptr)
                publishFigures(output, copy.bytes);
        }
        output.settle();
        failure = output.failure();
        // Leaving the scope joins the writing threads: nothing is written
        // or printed after this.
    }
    if (failure) {
        printMessage(writeFailureLine(*failure));
        return End::WriteFailed;
    }
    return End::Stopped;
}

bool CaptureLoop::readFrameSet(OrderedOutput& output)
{
    for (;;) {
        // A failed write ends the reading too, even while the rig delivers
        // nothing.
        if (stopRequested() || output.failure())
            return false;
        const int status = kyvraDeviceReadData(device_, sensorCount_, requests_.data(), nullptr, results_.data(), 1);
        if (status == KYVRA_NO_DATA)
            continue; // nothing delivered yet: ask again at once
        if (status != KYVRA_SUCCESS) {
            // What was read before is settled first, as if every file had
            // been written on the spot. A write of it that failed came
            // before this read, and is what the capture reports: run() ends
            // with its line.
            output.settle();
            if (output.failure())
                return false;
            reportLibraryFailure(status);
        }
        return true;
    }
}

void CaptureLoop::copyAndRelease(FrameSetCopy& copy)
{
    copy.images.assign(static_cast<size_t>(sensorCount_), cv::Mat());
    copy.buffers.assign(static_cast<size_t>(sensorCount_), nullptr);
    copy.stamps.clear();
    copy.bytes = 0;
    for (int k = 0; k < sensorCount_; ++k) {
        _KyvraImage*& record = results_[static_cast<size_t>(k)];
        cv::Mat view;
        convertRawImage(*record, view);
        // Into memory already mapped: a frame set in fresh memory would
        // cost a page fault every 4 kB, more than the copy itself.
        FrameBufferPool::Buffer* buffer = buffers_.take(view.total() * view.elemSize());
        copy.buffers[static_cast<size_t>(k)] = buffer;
        cv::Mat& image = copy.images[static_cast<size_t>(k)];
        image = cv::Mat(view.rows, view.cols, view.type(), buffer->data());
        view.copyTo(image); // same size and type: fills the buffer in place
        copy.bytes += static_cast<uint64_t>(image.total()) * image.elemSize();
        copy.stamps.push_back(FrameTimestamp{frameNumber_, k, record->index, record->time_ns});
        view.release(); // the view must not outlive the record's pixels
        kyvraFreeImage(record);
        record = nullptr;
    }
}

void CaptureLoop::reportIndices(OrderedOutput& output)
{
    indices_.clear();
    for (int k = 0; k < sensorCount_; ++k)
        indices_.push_back(results_[static_cast<size_t>(k)]->index);
    const IndexPattern::FrameSetReport report = pattern_.observe(indices_);
    for (const IndexPattern::Gap& gap : report.gaps) {
        // Counted as the rig counts its frame sets, the first one captured
        // being 1: the missed ones before this gap come first.
        const uint64_t missedBefore = static_cast<uint64_t>(pattern_.missedTotal()) - static_cast<uint64_t>(gap.missed);
        lastGap_ = MissedRun{static_cast<uint64_t>(gap.beforeFrameSet) + missedBefore, static_cast<uint64_t>(gap.missed)};
        output.say("Missed " + std::to_string(gap.missed) + " frame sets before frame " +
                   std::to_string(gap.beforeFrameSet));
    }
    if (report.outOfStep) {
        output.say("Sensor " + std::to_string(report.outOfStep->sensor) + " out of step in frame " +
                   std::to_string(frameNumber_) + ": index " + std::to_string(report.outOfStep->index) +
                   ", expected " + std::to_string(report.outOfStep->expected));
    }
}

void CaptureLoop::reportQueue(OrderedOutput& output, uint64_t frameSetBytes)
{
    if (!behind_ && output.full(frameSetBytes)) {
        sayBehind(output, frameNumber_ - 1 - frameSetsWritten_.load());
    } else if (behind_ && output.pendingWeight() == 0 && frameSetBytes <= queueBytes_) {
        // A frame set larger than the bound never fits: the reader waits for
        // its writes every time, and writing never catches up.
        behind_ = false;
        output.sayNow(kCaughtUpLine);
    }
}

void CaptureLoop::sayBehind(OrderedOutput& output, int waiting)
{
    behind_ = true;
    output.sayNow("Writing cannot keep up: " + std::to_string(waiting) + " frame sets waiting");
}

void CaptureLoop::handOver(OrderedOutput& output, FrameSetCopy& copy)
{
    for (int k = 0; k < sensorCount_; ++k) {
        const std::string name = rawFrameFileName(frameNumber_, k);
        output.say("Writing " + name);
        const FrameTimestamp stamp = copy.stamps[static_cast<size_t>(k)];
        const bool last = k == sensorCount_ - 1;
        cv::Mat& image = copy.images[static_cast<size_t>(k)];
        const uint64_t bytes = static_cast<uint64_t>(image.total()) * image.elemSize();
        FrameBufferPool::Buffer* buffer = copy.buffers[static_cast<size_t>(k)];
        // A frame set larger than the queue's bound waits for its own first
        // images here: the frame sets not written yet, this one included.
        if (!behind_ && output.full(bytes))
            sayBehind(output, frameNumber_ - frameSetsWritten_.load());
        // The line only once the frame file has its final name: every line
        // names a file that is there. The file is written by then, so its
        // pixels' buffer is free again; it is given back before this write's
        // weight leaves the queue, so the pool holds no more than the queue.
        OrderedOutput::AfterWrite after{[this, stamp, last, buffer] {
                                            buffers_.giveBack(buffer);
                                            if (!timestamps_.append(stamp))
                                                return false;
                                            if (last)
                                                ++frameSetsWritten_;
                                            return true;
                                        },
                                        kTimestampsFileName};
        output.write(name, image, bytes, std::move(after));
        image.release(); // the queue holds the pixels' header now
    }
    if (sensorCount_ == 0)
        ++frameSetsWritten_;
}

void CaptureLoop::publishFigures(const OrderedOutput& output, uint64_t frameSetBytes)
{
    rate_.frameSetRead(CaptureRate::Clock::now());
    CaptureFigures figures;
    figures.frameSets = static_cast<uint64_t>(frameNumber_);
    figures.missed = pattern_.known() ? static_cast<uint64_t>(pattern_.missedTotal()) : 0;
    figures.lastGap = lastGap_;
    figures.rateFps = rate_.fps();
    figures.queueBytes = output.pendingWeight();
    figures.queueBoundBytes = queueBytes_;
    figures.diskFreeBytes = freeSpace_.freeBytes();
    if (figures.diskFreeBytes && figures.rateFps && *figures.rateFps > 0 && frameSetBytes > 0)
        figures.secondsLeft = static_cast<double>(*figures.diskFreeBytes) /
                              (*figures.rateFps * static_cast<double>(frameSetBytes));
    figures_->publishFigures(figures);
}

std::string CaptureLoop::closingMessage() const
{
    std::string message = "Captured " + std::to_string(frameNumber_) + " frame sets";
    if (pattern_.known())
        message += ", " + std::to_string(pattern_.missedTotal()) + " missed";
    return message;
}

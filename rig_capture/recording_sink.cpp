#include "recording_sink.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "free_space_watch.h"
#include "recording/recording_layout.h"
#include "test_write_gate.h"
#include "recording/timestamps_writer.h"

namespace {

// Said when the queue has drained after "Writing cannot keep up".
constexpr const char* kCaughtUpLine = "Writing has caught up";

} // namespace

// Held by the recording and by every write handed over: the writing threads
// use it until the last of them is done, whatever goes first.
struct RecordingSink::Written {
    explicit Written(uint64_t queueBytes)
        : freeSpace(queueBytes)
    {
    }
    TimestampsWriter timestamps; // appended by the writing threads, in order
    FreeSpaceWatch freeSpace;
    std::atomic<int> frameSets{0};
};

// "Failed to write image <name>: <reason>", or for the time stamps file,
// which is no image, "Failed to write timestamps.csv: <reason>".
std::string writeFailureLine(const WriteFailure& failure)
{
    const std::string what = failure.name == kTimestampsFileName ? failure.name : "image " + failure.name;
    return "Failed to write " + what + ": " + std::strerror(failure.error);
}

RecordingSink::RecordingSink(uint64_t queueBytes, std::function<void(const std::string&)> printLine)
    : queueBytes_(queueBytes), printLine_(std::move(printLine)), written_(std::make_shared<Written>(queueBytes))
{
}

RecordingSink::~RecordingSink() = default;

bool RecordingSink::begin(std::string& failureLine)
{
    if (!written_->timestamps.create()) {
        failureLine = writeFailureLine(WriteFailure{kTimestampsFileName, errno});
        return false;
    }
    OrderedOutput::Options options;
    options.writers = kWriters;
    options.capacity = queueBytes_;
    options.printLine = printLine_;
    options.beforeWrite = [written = written_](OrderedOutput& output, const std::string&) {
        if (written->freeSpace.lowNow())
            output.sayNow(kLowFreeSpaceLine);
        waitAtTestWriteGate();
    };
    output_ = std::make_unique<OrderedOutput>(std::move(options));
    return true;
}

void RecordingSink::say(const std::string& line)
{
    output_->say(line);
}

void RecordingSink::take(CapturedFrameSet& frameSet)
{
    frameSet.queue.bytesBefore = output_->pendingWeight();
    reportQueue(frameSet);
    const int sensors = static_cast<int>(frameSet.images.size());
    for (int k = 0; k < sensors; ++k) {
        const std::string name = rawFrameFileName(frameSet.number, k);
        output_->say("Writing " + name);
        OwnedImage& image = frameSet.images[static_cast<size_t>(k)];
        const uint64_t bytes = static_cast<uint64_t>(image.image.total()) * image.image.elemSize();
        // A frame set larger than the queue's bound waits for its own first
        // images here: the frame sets not written yet, this one included.
        if (!behind_ && output_->full(bytes))
            sayBehind(frameSet.number - written_->frameSets.load());
        // The line only once the frame file has its final name: every line
        // names a file that is there.
        const FrameTimestamp stamp = frameSet.stamps[static_cast<size_t>(k)];
        const bool last = k == sensors - 1;
        OrderedOutput::AfterWrite after{[written = written_, stamp, last] {
                                            if (!written->timestamps.append(stamp))
                                                return false;
                                            if (last)
                                                ++written->frameSets;
                                            return true;
                                        },
                                        kTimestampsFileName};
        output_->write(name, image, bytes, std::move(after));
    }
    if (sensors == 0)
        ++written_->frameSets;
    frameSet.queue.bytesAfter = output_->pendingWeight();
    frameSet.queue.boundBytes = queueBytes_;
    frameSet.queue.diskFreeBytes = written_->freeSpace.freeBytes();
}

void RecordingSink::reportQueue(const CapturedFrameSet& frameSet)
{
    if (!behind_ && output_->full(frameSet.bytes)) {
        sayBehind(frameSet.number - 1 - written_->frameSets.load());
    } else if (behind_ && output_->pendingWeight() == 0 && frameSet.bytes <= queueBytes_) {
        // A frame set larger than the bound never fits: the reader waits for
        // its writes every time, and writing never catches up.
        behind_ = false;
        output_->sayNow(kCaughtUpLine);
    }
}

void RecordingSink::sayBehind(int waiting)
{
    behind_ = true;
    output_->sayNow("Writing cannot keep up: " + std::to_string(waiting) + " frame sets waiting");
}

bool RecordingSink::failed()
{
    return output_->failure().has_value();
}

void RecordingSink::settle()
{
    output_->settle();
}

std::optional<std::string> RecordingSink::finish()
{
    output_->settle();
    const std::optional<WriteFailure> failure = output_->failure();
    // Joins the writing threads: nothing is written or printed after this.
    output_.reset();
    if (failure)
        return writeFailureLine(*failure);
    return std::nullopt;
}

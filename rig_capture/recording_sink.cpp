#include "recording_sink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "free_space_watch.h"
#include "recording/recording_checksums.h"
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
    ChecksumsWriter checksums;   // the same
    FreeSpaceWatch freeSpace;
    std::atomic<int> frameSets{0};
    std::atomic<uint64_t> files{0}; // with their final names
};

// "Failed to write image <name>: <reason>", or for the time stamps file,
// which is no image, "Failed to write timestamps.csv: <reason>".
std::string writeFailureLine(const WriteFailure& failure)
{
    const bool image = failure.name != kTimestampsFileName && failure.name != kChecksumsFileName;
    const std::string what = image ? "image " + failure.name : failure.name;
    return "Failed to write " + what + ": " + std::strerror(failure.error);
}

std::string tooLittleFreeSpaceLine(uint64_t freeBytes, uint64_t minFreeBytes)
{
    return "Only " + std::to_string(freeBytes) + " bytes free here, less than --min-free (" +
           std::to_string(minFreeBytes) + " bytes): nothing recorded";
}

std::string stoppedForFreeSpaceLine(uint64_t freeBytes, uint64_t minFreeBytes)
{
    return "Stopped before the free space falls below --min-free: " + std::to_string(freeBytes) +
           " bytes free, the limit is " + std::to_string(minFreeBytes) + " bytes";
}

RecordingSink::RecordingSink(Settings settings)
    : settings_(std::move(settings)), written_(std::make_shared<Written>(settings_.queueBytes))
{
}

RecordingSink::RecordingSink(uint64_t queueBytes, std::function<void(const std::string&)> printLine)
    : RecordingSink(Settings{queueBytes, 0, true, std::nullopt, std::move(printLine)})
{
}

RecordingSink::~RecordingSink() = default;

bool RecordingSink::begin(std::string& failureLine)
{
    if (!written_->timestamps.create()) {
        failureLine = writeFailureLine(WriteFailure{kTimestampsFileName, errno});
        return false;
    }
    if (settings_.checksums &&
        !(written_->checksums.create() &&
          (!settings_.deviceInfo || written_->checksums.append(kDeviceInfoFileName, *settings_.deviceInfo)))) {
        failureLine = writeFailureLine(WriteFailure{kChecksumsFileName, errno});
        return false;
    }
    OrderedOutput::Options options;
    options.writers = kWriters;
    options.capacity = settings_.queueBytes;
    options.printLine = settings_.printLine;
    // The warning that the disk is about to fill up only where nothing
    // stops the capture before.
    const bool warnOfFullDisk = settings_.minFreeBytes == 0;
    options.beforeWrite = [written = written_, warnOfFullDisk](OrderedOutput& output, const std::string&) {
        if (written->freeSpace.lowNow() && warnOfFullDisk)
            output.sayNow(kLowFreeSpaceLine);
        waitAtTestWriteGate();
    };
    if (settings_.checksums) {
        options.onDigest = [written = written_](const std::string& name, const FileDigest& digest) {
            return written->checksums.append(name, digest);
        };
        options.digestsName = kChecksumsFileName;
    }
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
                                            ++written->files;
                                            if (!written->timestamps.append(stamp))
                                                return false;
                                            if (last)
                                                ++written->frameSets;
                                            return true;
                                        },
                                        kTimestampsFileName};
        ++filesHandedOver_;
        output_->write(name, image, bytes, std::move(after));
    }
    if (sensors == 0)
        ++written_->frameSets;
    frameSet.queue.bytesAfter = output_->pendingWeight();
    frameSet.queue.boundBytes = settings_.queueBytes;
    frameSet.queue.diskFreeBytes = settings_.minFreeBytes > 0 ? freeBytes_ : written_->freeSpace.freeBytes();
    if (settings_.minFreeBytes > 0) {
        frameSet.queue.minFreeBytes = settings_.minFreeBytes;
        if (freeBytes_) {
            const uint64_t held = pendingDiskBytes() + settings_.minFreeBytes;
            frameSet.queue.bytesBeforeMinFree = *freeBytes_ > held ? *freeBytes_ - held : 0;
        }
    }
}

uint64_t RecordingSink::pendingDiskBytes() const
{
    const uint64_t done = written_->files.load();
    const uint64_t filesPending = filesHandedOver_ > done ? filesHandedOver_ - done : 0;
    return output_->pendingWeight() + filesPending * kFileDiskAllowance;
}

bool RecordingSink::roomFor(uint64_t bytes, int files)
{
    if (settings_.minFreeBytes == 0)
        return true;
    // Looked at before every frame set: the writers may have written much
    // since the last one.
    freeBytes_ = freeBytesHere();
    if (!freeBytes_)
        return true; // the system tells nothing; a full disk still shows as a failed write
    // What waits is counted as still to come, the file being written
    // included though some of it is on disk already: the limit holds with a
    // full queue.
    const uint64_t needed = settings_.minFreeBytes + pendingDiskBytes() + bytes +
                            static_cast<uint64_t>(std::max(files, 0)) * kFileDiskAllowance;
    return *freeBytes_ >= needed;
}

std::string RecordingSink::freeSpaceLine()
{
    const std::optional<uint64_t> free = freeBytesHere();
    return stoppedForFreeSpaceLine(free.value_or(freeBytes_.value_or(0)), settings_.minFreeBytes);
}

void RecordingSink::reportQueue(const CapturedFrameSet& frameSet)
{
    if (!behind_ && output_->full(frameSet.bytes)) {
        sayBehind(frameSet.number - 1 - written_->frameSets.load());
    } else if (behind_ && output_->pendingWeight() == 0 && frameSet.bytes <= settings_.queueBytes) {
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

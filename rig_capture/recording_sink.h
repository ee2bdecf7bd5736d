// The recording side of the capture: each frame set's raw frame files,
// written behind on threads of their own, each followed by its line of
// timestamps.csv, in frame order; the capture's lines in the order of a
// capture that wrote each file on the spot; and what it says about its
// queue ("Writing cannot keep up", "Writing has caught up") and the disk;
// checksums.xxh128 beside timestamps.csv, a line for each file once it is
// whole, made from the bytes as they are written; and the free-space limit
// that the capture keeps to, counting what waits to be written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/file_digest.h"
#include "frame_set_sink.h"
#include "recording/ordered_output.h"

class RecordingSink : public FrameSetRecording {
public:
    // At least two writing threads: one file's rename or a slow write does
    // not hold up the next.
    static constexpr unsigned kWriters = 2;

    struct Settings {
        // The most pixel bytes of frame sets that may wait to be written.
        uint64_t queueBytes = 0;
        // The free space the capture leaves on its file system (0: none; the
        // capture then goes on until a write fails).
        uint64_t minFreeBytes = 0;
        // Whether checksums.xxh128 is written, and device_info's checksum,
        // its first line (device_info is written before the recording begins).
        bool checksums = true;
        std::optional<FileDigest> deviceInfo;
        // Prints each line (printMessage when empty).
        std::function<void(const std::string&)> printLine;
    };

    explicit RecordingSink(Settings settings);
    // Without a free-space limit.
    explicit RecordingSink(uint64_t queueBytes, std::function<void(const std::string&)> printLine = {});
    ~RecordingSink() override;
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Creates timestamps.csv and checksums.xxh128 and starts the writing threads.
    bool begin(std::string& failureLine) override;
    void say(const std::string& line) override;
    void take(CapturedFrameSet& frameSet) override;
    bool failed() override;
    void settle() override;
    std::optional<std::string> finish() override;
    bool roomFor(uint64_t bytes, int files) override;
    std::string freeSpaceLine() override;

private:
    struct Written; // what the writing threads share with the recording
    // "Writing cannot keep up: <waiting> frame sets waiting", once until
    // writing has caught up.
    void sayBehind(int waiting);
    // Says when the queue is full, and when it has drained after that.
    void reportQueue(const CapturedFrameSet& frameSet);

    // The bytes still to be written, on disk: the pixels waiting and an
    // allowance for every file not yet whole.
    uint64_t pendingDiskBytes() const;

    Settings settings_;
    std::shared_ptr<Written> written_;
    std::unique_ptr<OrderedOutput> output_; // from begin() to finish()
    bool behind_ = false; // the queue was full and has not drained since
    uint64_t filesHandedOver_ = 0;
    std::optional<uint64_t> freeBytes_; // at the latest look of roomFor()
};

// What a file takes on disk beyond its pixels, at most: the BMP header and
// row padding, the file system's block rounding, and its lines in
// timestamps.csv and checksums.xxh128.
constexpr uint64_t kFileDiskAllowance = uint64_t{64} << 10;

// The line of a capture that cannot start for want of free space, and of
// one that stopped before the free space fell below its limit.
std::string tooLittleFreeSpaceLine(uint64_t freeBytes, uint64_t minFreeBytes);
std::string stoppedForFreeSpaceLine(uint64_t freeBytes, uint64_t minFreeBytes);

// "Failed to write image <name>": the line of every write that fails.
std::string writeFailureLine(const WriteFailure& failure);

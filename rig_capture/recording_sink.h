// The recording side of the capture: each frame set's raw frame files,
// written behind on threads of their own, each followed by its line of
// timestamps.csv, in frame order; the capture's lines in the order of a
// capture that wrote each file on the spot; and what it says about its
// queue ("Writing cannot keep up", "Writing has caught up") and the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame_set_sink.h"
#include "recording/ordered_output.h"

class RecordingSink : public FrameSetRecording {
public:
    // At least two writing threads: one file's rename or a slow write does
    // not hold up the next.
    static constexpr unsigned kWriters = 2;

    // queueBytes: the most pixel bytes of frame sets that may wait to be
    // written; printLine prints each line (printMessage when empty).
    explicit RecordingSink(uint64_t queueBytes, std::function<void(const std::string&)> printLine = {});
    ~RecordingSink() override;
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Creates timestamps.csv and starts the writing threads.
    bool begin(std::string& failureLine) override;
    void say(const std::string& line) override;
    void take(CapturedFrameSet& frameSet) override;
    bool failed() override;
    void settle() override;
    std::optional<std::string> finish() override;

private:
    struct Written; // what the writing threads share with the recording
    // "Writing cannot keep up: <waiting> frame sets waiting", once until
    // writing has caught up.
    void sayBehind(int waiting);
    // Says when the queue is full, and when it has drained after that.
    void reportQueue(const CapturedFrameSet& frameSet);

    uint64_t queueBytes_;
    std::function<void(const std::string&)> printLine_;
    std::shared_ptr<Written> written_;
    std::unique_ptr<OrderedOutput> output_; // from begin() to finish()
    bool behind_ = false; // the queue was full and has not drained since
};

// "Failed to write image <name>": the line of every write that fails.
std::string writeFailureLine(const WriteFailure& failure);

// What the capture loop hands on: each frame set it has read, copied into
// buffers of its own, with what the loop knows about it; and the two sides
// it hands it to, the recording (one) and the others (the live preview).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "recording/ordered_output.h"
#include "recording/recording_timestamps.h"

// A run of frame sets the capture missed, counted as the rig counts them.
struct MissedFrameSets {
    uint64_t first = 0; // the first one missed, the first frame set captured being 1
    uint64_t count = 0;
};

// The recording's queue as it was when a frame set was handed to it.
struct QueueState {
    uint64_t bytesBefore = 0; // waiting before the frame set was handed over
    uint64_t bytesAfter = 0;  // waiting after it
    uint64_t boundBytes = 0;  // the most that may wait
    std::optional<uint64_t> diskFreeBytes;
    // The free-space limit (--min-free), none when there is none, and how
    // many bytes more may be written before the free space, less what
    // waits to be written, falls to it.
    std::optional<uint64_t> minFreeBytes;
    std::optional<uint64_t> bytesBeforeMinFree;
};

struct CapturedFrameSet {
    using Clock = std::chrono::steady_clock;

    int number = 0; // from 1, as the files are named
    Clock::time_point readAt{};
    // Per sensor: the raw image, in memory that its owner gives back to the
    // capture's pool once the last holder drops it.
    std::vector<OwnedImage> images;
    std::vector<FrameTimestamp> stamps; // per sensor
    uint64_t bytes = 0;                 // of all its images
    // Frame sets missed so far, while the rig's numbering tells them.
    std::optional<uint64_t> missedTotal;
    std::optional<MissedFrameSets> lastGap;
    // Filled in by the recording as it takes the frame set, for the others.
    QueueState queue;
};

// A side that looks at every frame set, after the recording has taken it.
class FrameSetSink {
public:
    virtual ~FrameSetSink() = default;
    virtual void take(const CapturedFrameSet& frameSet) = 0;
};

// The side that keeps every frame set: its files, and the capture's lines in
// the order of a capture that wrote each file on the spot.
class FrameSetRecording {
public:
    virtual ~FrameSetRecording() = default;

    // False with the failure's line when the recording cannot begin.
    virtual bool begin(std::string& failureLine) = 0;
    // A line, printed once what was handed over before it is done.
    virtual void say(const std::string& line) = 0;
    // Takes the frame set's images (and fills in frameSet.queue); may wait
    // while the queue is full.
    virtual void take(CapturedFrameSet& frameSet) = 0;
    // True once a write has failed: the capture reads no more.
    virtual bool failed() = 0;
    // Waits until what was handed over is done or has failed.
    virtual void settle() = 0;
    // Settles and ends the writing: the failure's line, if a write failed.
    virtual std::optional<std::string> finish() = 0;
    // Whether a frame set of `bytes` pixel bytes in `files` files may still
    // be read: false when writing it, with what waits to be written, could
    // bring the free space below the recording's limit.
    virtual bool roomFor(uint64_t bytes, int files) = 0;
    // After roomFor() said no and finish(): the line that tells the free
    // space and the limit.
    virtual std::string freeSpaceLine() = 0;
};

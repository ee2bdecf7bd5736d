// The capture loop of rig_capture. The program's thread makes every library
// call: it reads frame sets of raw images, copies each image's pixels into a
// buffer of the capture's pool and releases the record at once, reports the
// frame sets the device numbered but the capture missed, and hands each frame
// set on: to the recording, which writes its files and their lines of
// timestamps.csv behind, in frame order, and then to the other sinks (the
// live preview). The loop ends when a stop is requested or the recording
// fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame_buffer_pool.h"
#include "frame_set_sink.h"
#include "recording/index_pattern.h"
#include "kyvra.h"

// Where the frame sets come from: the device, or a test's own.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // One read of a frame set into `records` (an entry per sensor): the
    // library's status, KYVRA_NO_DATA when nothing was there yet.
    virtual int read(_KyvraImage** records) = 0;
    // Gives one record of a successful read back to the library.
    virtual void release(_KyvraImage* record) = 0;
};

// The frame sets of an open device, read with kyvraDeviceReadData.
class DeviceFrameSource : public FrameSource {
public:
    DeviceFrameSource(KyvraDevice device, int sensorCount);
    int read(_KyvraImage** records) override;
    void release(_KyvraImage* record) override;

private:
    KyvraDevice device_;
    int sensorCount_;
    std::vector<int> requests_; // made once and reused for every read
};

class CaptureLoop {
public:
    enum class End {
        Stopped,     // a stop was requested; every frame set read is on disk
        WriteFailed, // a raw frame file or timestamps.csv could not be written
        // The free space came near the recording's limit: every frame set
        // read is on disk, and the line that says so is printed.
        FreeSpaceLow,
    };

    struct Settings {
        int sensorCount = 0;
        // The most pixel bytes of frame sets that may wait to be written.
        uint64_t queueBytes = 0;
        // The size of one raw image as far as the rig has told it (0 when
        // unknown), for the memory mapped before reading.
        uint64_t expectedImageBytes = 0;
        // Asked before every read.
        std::function<bool()> stopWanted;
        // The capture ends after this many frame sets (0: no such end).
        int64_t frameSetLimit = 0;
        // The capture ends once this long has passed since run() began.
        std::optional<std::chrono::steady_clock::duration> duration;
    };

    explicit CaptureLoop(Settings settings);

    // Runs until a stop is wanted, the frame sets or the time asked for are
    // recorded, the recording has no room for another frame set, or the
    // recording fails; returns once every
    // frame set read is written (or, after a failure, once the writing has
    // stopped), with the failure's line printed. A failed read (other than
    // status 6, which is retried) goes to reportLibraryFailure once what
    // was read before it is written; when one of those writes failed, the
    // run ends with that failure instead (WriteFailed), since it came first.
    End run(FrameSource& source, FrameSetRecording& recording, const std::vector<FrameSetSink*>& others);

    // "Captured N frame sets", with ", M missed" while the device's
    // numbering told how many were missed.
    std::string closingMessage() const;

private:
    // False when a stop is wanted or the recording failed before a frame
    // set arrived. A failed read (other than status 6) settles what was
    // handed over first: false when a write of it failed, else the
    // long-form reporter.
    bool readFrameSet(FrameSource& source, FrameSetRecording& recording);
    // A stop asked for from outside, or the frame sets or time asked for
    // are recorded.
    bool endReached() const;
    // The gap and out-of-step lines of the frame set just read.
    void reportIndices(FrameSetRecording& recording, CapturedFrameSet& frameSet);
    // Copies every record of the frame set just read and releases it.
    void copyAndRelease(FrameSource& source, CapturedFrameSet& frameSet);

    Settings settings_;
    std::vector<_KyvraImage*> results_; // made once and reused for every read
    int frameNumber_ = 0;
    FrameBufferPool buffers_;
    IndexPattern pattern_;
    std::vector<int32_t> indices_; // of the frame set just read, reused
    std::optional<MissedFrameSets> lastGap_;
    std::chrono::steady_clock::time_point startedAt_;
    uint64_t lastFrameSetBytes_ = 0;
};

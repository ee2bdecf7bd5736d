// The capture loop of rig_capture. The program's thread makes every library
// call: it reads frame sets of raw images, copies each image's pixels into
// memory of its own and releases the record at once, and reports the frame
// sets the device numbered but the capture missed. The copies wait in a
// bounded queue for the writing threads, which write each raw frame file and
// then its line of timestamps.csv, in frame order. The lines of a frame set
// are printed once what they tell is done, in the order of a capture that
// wrote each file on the spot. The loop ends when a stop is requested or a
// file cannot be written.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "capture_rate.h"
#include "frame_buffer_pool.h"
#include "free_space_watch.h"
#include "index_pattern.h"
#include "kyvra.h"
#include "ordered_output.h"
#include "preview_exchange.h"
#include "preview_offer.h"
#include "timestamps_writer.h"

class CaptureLoop {
public:
    enum class End {
        Stopped,     // a stop was requested; every frame set read is on disk
        WriteFailed, // a raw frame file or timestamps.csv could not be written
    };

    // At least two writing threads: one file's rename or a slow write does
    // not hold up the next.
    static constexpr unsigned kWriters = 2;

    // queueBytes: the most pixel bytes of frame sets that may wait to be
    // written; expectedImageBytes: the size of one raw image as far as the
    // rig has told it (0 when unknown), for the memory mapped before reading;
    // preview: where each complete frame set is offered to the live preview
    // (never waiting for it), or null without one; figures: where the
    // figures of every frame set are published while the preview runs, or
    // null without it.
    CaptureLoop(KyvraDevice device, int sensorCount, uint64_t queueBytes, uint64_t expectedImageBytes,
                PreviewOffer* preview = nullptr, PreviewExchange* figures = nullptr);

    // Runs until a stop is requested or a write fails; returns once every
    // frame set read is written (or, after a failure, once the writing has
    // stopped), with the failure's line printed. A failed read (other than
    // status 6, which is retried) goes to reportLibraryFailure once what
    // was read before it is written; when one of those writes failed, the
    // run ends with that failure instead (WriteFailed), since it came first.
    End run();

    // "Captured N frame sets", with ", M missed" while the device's
    // numbering told how many were missed.
    std::string closingMessage() const;

private:
    struct FrameSetCopy {
        std::vector<cv::Mat> images; // per sensor, over the buffers below
        std::vector<FrameBufferPool::Buffer*> buffers; // the pool's, per sensor
        std::vector<FrameTimestamp> stamps;
        uint64_t bytes = 0;
    };

    OrderedOutput::Options outputOptions();
    // False when a stop was requested or a write failed before a frame set
    // arrived.
    // A failed read (other than status 6) settles what was handed over
    // first: false when a write of it failed, else the long-form reporter.
    bool readFrameSet(OrderedOutput& output);
    // Copies every record of the frame set just read and releases it.
    void copyAndRelease(FrameSetCopy& copy);
    // The gap and out-of-step lines of the frame set just read.
    void reportIndices(OrderedOutput& output);
    // Says when the queue is full, and when it has drained after that.
    void reportQueue(OrderedOutput& output, uint64_t frameSetBytes);
    // "Writing cannot keep up: <waiting> frame sets waiting", once until
    // writing has caught up.
    void sayBehind(OrderedOutput& output, int waiting);
    void handOver(OrderedOutput& output, FrameSetCopy& copy);
    // The figures as of the frame set just handed over, for the preview.
    void publishFigures(const OrderedOutput& output, uint64_t frameSetBytes);

    KyvraDevice device_;
    int sensorCount_;
    uint64_t queueBytes_;
    PreviewOffer* preview_;
    // Made once and reused for every read.
    std::vector<int> requests_;
    std::vector<_KyvraImage*> results_;
    int frameNumber_ = 0;
    std::atomic<int> frameSetsWritten_{0};
    bool behind_ = false; // the queue was full and has not drained since
    TimestampsWriter timestamps_; // appended by the writing threads, in order
    // The pixels of the frame sets read and not yet written; outlives the
    // output of run(), whose writes point into it.
    FrameBufferPool buffers_;
    FreeSpaceWatch freeSpace_;
    IndexPattern pattern_;
    std::vector<int32_t> indices_; // of the frame set just read, reused
    PreviewExchange* figures_;
    CaptureRate rate_;
    std::optional<MissedRun> lastGap_;
};

// "Failed to write image <name>": the line of every write that fails.
std::string writeFailureLine(const WriteFailure& failure);

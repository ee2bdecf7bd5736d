// The meeting point of a running capture and its live preview. The capture
// publishes its figures, the preview worker publishes the newest developed
// pictures, and the preview server's clients read both. The capture and the
// worker only store and notify here: nothing that a viewer does can make
// either of them wait longer than a copy under a short lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A run of frame sets the capture missed: the frame numbers first to
// first + count - 1 never came.
struct MissedRun {
    uint64_t first = 0;
    uint64_t count = 0;
};

// What the capture knows, as of its latest frame set. Unknown is empty.
struct CaptureFigures {
    uint64_t frameSets = 0; // complete frame sets recorded
    uint64_t missed = 0;    // frame sets missed so far
    std::optional<MissedRun> lastGap;
    std::optional<double> rateFps; // frame sets per second over the last seconds
    uint64_t queueBytes = 0;       // held by the writing queue now
    uint64_t queueBoundBytes = 0;  // the most it may hold
    std::optional<uint64_t> diskFreeBytes;
    std::optional<double> secondsLeft; // until the disk is full at the current rate
    // The capture's free-space limit (none when it has none), and the bytes
    // it may still write before the free space, less what is queued, is at it.
    std::optional<uint64_t> minFreeBytes;
    std::optional<uint64_t> bytesBeforeMinFree;
};

// One JPEG image and its size in pixels.
struct PreviewImage {
    std::vector<unsigned char> jpeg;
    int width = 0;
    int height = 0;
};

// The newest frame set as the preview shows it.
struct PreviewPicture {
    uint64_t frameSet = 0;                            // its frame number
    std::chrono::steady_clock::time_point readAt{};   // when the capture read it
    std::optional<PreviewImage> panorama;             // none while the library refuses the blender
    std::vector<PreviewImage> sensors;                // the developed image of every sensor
};

class PreviewExchange {
public:
    using Clock = std::chrono::steady_clock;

    PreviewExchange() = default;
    PreviewExchange(const PreviewExchange&) = delete;
    PreviewExchange& operator=(const PreviewExchange&) = delete;

    // The capture's side.
    void publishFigures(const CaptureFigures& figures);
    // Where the figures are read each time they are asked for, when the
    // capture publishes them elsewhere (none from it yet: the published ones).
    void setFiguresSource(std::function<std::optional<CaptureFigures>()> source);
    CaptureFigures figures() const;

    // The worker's side. A viewer is a client that waits for pictures; with
    // none, the worker develops nothing.
    // Waits until a viewer wants pictures, the exchange is closed or the
    // time-out passes; true when a viewer wants them.
    bool waitUntilWanted(std::chrono::milliseconds timeout) const;
    void publishPicture(std::shared_ptr<const PreviewPicture> picture);
    // Why the library refused the blender's configuration; empty when it
    // took it.
    void setBlenderRefusal(std::optional<std::string> why);
    // True while the worker holds back because the writing queue is more
    // than half full.
    void setPaused(bool paused);

    // The server's side.
    std::shared_ptr<const PreviewPicture> newest() const;
    // The newest picture once it is newer than frame set `after`; the newest
    // there is (maybe none) after the time-out or once closed.
    std::shared_ptr<const PreviewPicture> waitNewer(uint64_t after, std::chrono::milliseconds timeout) const;
    std::optional<std::string> blenderRefusal() const;
    bool paused() const;
    // Pictures published per second over the last seconds; empty before two.
    std::optional<double> previewFps() const;

    // Counts one viewer for as long as it lives.
    class Viewer {
    public:
        explicit Viewer(PreviewExchange& exchange);
        ~Viewer();
        Viewer(const Viewer&) = delete;
        Viewer& operator=(const Viewer&) = delete;

    private:
        PreviewExchange& exchange_;
    };
    int viewers() const;

    // Wakes every waiter for good: the capture is ending.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    CaptureFigures figures_;
    std::function<std::optional<CaptureFigures>()> figuresSource_;
    std::shared_ptr<const PreviewPicture> newest_;
    std::optional<std::string> blenderRefusal_;
    bool paused_ = false;
    bool closed_ = false;
    int viewers_ = 0;
    // When the latest pictures were published, for the preview's own rate.
    std::deque<Clock::time_point> publishedAt_;
};

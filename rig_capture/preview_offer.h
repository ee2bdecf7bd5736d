// The one slot between the capture loop and the preview worker. The capture
// loop offers every frame set it has read; the slot takes it only when the
// worker has asked for one and is waiting, and then copies its raw images
// into pixel memory of the slot's own, so the capture's buffers go on to the
// writers as always. Otherwise the offer is declined at once. The offering
// thread never waits: it takes no lock (the worker runs at a low priority
// and could be held off while holding one), and wakes the worker with a
// semaphore post, which never blocks.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

class PreviewOffer {
public:
    using Clock = std::chrono::steady_clock;

    // The frame set in the slot, the worker's while it holds it.
    struct FrameSet {
        uint64_t frameSet = 0;
        Clock::time_point readAt{};
        std::vector<cv::Mat> images; // the raw images, the slot's own copies
    };

    // sensorCount images of `sensorSize` (8-bit, one channel) are mapped
    // here, so the capture's first copy does not wait for fresh memory.
    PreviewOffer(int sensorCount, cv::Size sensorSize);
    ~PreviewOffer();
    PreviewOffer(const PreviewOffer&) = delete;
    PreviewOffer& operator=(const PreviewOffer&) = delete;

    // The capture loop's side, right after a complete frame set is read:
    // true when the worker was free for one and the images are copied.
    // Declined while the writing queue holds more than half its bound
    // (queueBytes of queueBoundBytes): the writers come first.
    bool offer(uint64_t frameSet, Clock::time_point readAt, const std::vector<cv::Mat>& images, uint64_t queueBytes,
               uint64_t queueBoundBytes);

    // The worker's side. Makes the slot free for the next offer, unless it
    // is already (or already holds one).
    void askForOne();
    // Waits until an offer filled the slot (true; the frame set is the
    // worker's until askForOne or withdraw), the time-out passed, the
    // queue's state changed or the slot was closed.
    bool waitForOne(std::chrono::milliseconds timeout);
    const FrameSet& taken() const { return frameSet_; }
    // No more offers are taken until askForOne; one being copied in is
    // waited for and dropped.
    void withdraw();
    // Whether the latest offer found the writing queue more than half full.
    bool queueOverHalf() const { return overHalf_.load(std::memory_order_acquire); }
    // Wakes the worker for good.
    void close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    enum State : int {
        Held,    // the worker's: with a frame set it develops, or none wanted
        Free,    // the next offer is taken
        Copying, // an offer is being copied in
        Filled,  // a frame set waits for the worker
    };
    void wake();

    std::atomic<int> state_{Held};
    std::atomic<bool> overHalf_{false};
    std::atomic<bool> closed_{false};
    sem_t wake_;
    FrameSet frameSet_;
};

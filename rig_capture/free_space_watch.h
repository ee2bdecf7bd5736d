// Watches the free space of the file system the capture writes to, so that
// a disk about to fill up is told before it ends the capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// The free space of the working directory's file system for an
// unprivileged writer; nothing when the system does not tell it.
std::optional<uint64_t> freeBytesHere();

// Said once when the free space is low, by a capture without a free-space
// limit of its own (--min-free=0).
constexpr const char* kLowFreeSpaceLine = "Less than 1 GB free: the capture stops when the disk is full";

class FreeSpaceWatch {
public:
    // Low means below 1 GB, or below the queue's bound when that is larger:
    // a full queue must still fit on the disk.
    explicit FreeSpaceWatch(uint64_t queueBytes);

    // Looks at the working directory's file system at most once a second
    // (later calls within the second, and calls from other threads while
    // one looks, return at once). True the first time it finds the free
    // space low, false ever after; it goes on looking once a second, for
    // the free space the preview shows.
    bool lowNow();
    // The free space found by the latest look; nothing before the first.
    std::optional<uint64_t> freeBytes() const;

private:
    using Clock = std::chrono::steady_clock;
    uint64_t limitBytes_;
    std::mutex mutex_;
    bool looked_ = false;
    Clock::time_point lastLook_;
    bool told_ = false;
    // Looked at by other threads than the one that looks.
    std::atomic<uint64_t> freeBytes_{0};
    std::atomic<bool> freeBytesKnown_{false};
};

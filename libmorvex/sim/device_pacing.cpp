#include "sim/device_pacing.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace morvex {

FramePacer::FramePacer(double fps)
    : paced_(fps > 0.0),
      periodNs_(fps > 0.0 ? static_cast<uint64_t>(std::llround(1e9 / fps)) : kNominalPeriodNs)
{
    if (periodNs_ == 0)
        periodNs_ = 1;
}

namespace {
std::atomic<PacingObserver> pacingObserver{nullptr};
}

void setPacingObserver(PacingObserver observer)
{
    pacingObserver = observer;
}

std::optional<int64_t> FramePacer::next(Clock::time_point waitUntil)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paced_)
        return ++last_;
    if (const PacingObserver observer = pacingObserver)
        observer();
    const auto readyAt = [this](int64_t index) {
        return start_ + std::chrono::nanoseconds(static_cast<int64_t>(periodNs_) * (index - 1));
    };
    const auto now = Clock::now();
    if (!started_) {
        // Whatever came before (opening, rendering, queries) costs no frame set.
        started_ = true;
        start_ = now;
    }
    const int64_t elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    const int64_t newest = elapsedNs / static_cast<int64_t>(periodNs_) + 1;
    if (newest > last_) {
        last_ = newest;
        return last_;
    }
    // One sleep to the due time on the steady clock, never a poll: the read
    // returns as soon as its frame set is due, whatever the rate.
    const auto due = readyAt(last_ + 1);
    if (due > waitUntil) {
        if (waitUntil > now)
            std::this_thread::sleep_until(waitUntil);
        return std::nullopt;
    }
    std::this_thread::sleep_until(due);
    return ++last_;
}

} // namespace morvex

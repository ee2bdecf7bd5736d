#include "sim/device_pacing.h"

#include <atomic>
#include <thread>

namespace morvex {

FramePacer::FramePacer(double fps) : paced_(false), periodNs_(kNominalPeriodNs)
{
    if (const std::optional<Clock::duration> period = framePeriodOf(fps)) {
        paced_ = true;
        periodNs_ = static_cast<uint64_t>(period->count());
    }
}

FramePacer::Clock::time_point FramePacer::readyAt(int64_t index) const
{
    const int64_t period = static_cast<int64_t>(periodNs_);
    const int64_t steps = index - 1;
    // What is left of the clock's range after the start, in whole periods.
    const int64_t room = (Clock::time_point::max() - start_).count();
    if (steps > room / period)
        return Clock::time_point::max();
    return start_ + Clock::duration(period * steps);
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

// When a device's next frame set is ready. Without a rate (0 frame sets per
// second) every read gets a new one at once. With a rate, the clock starts at
// the first read, which gets frame set 1 at once; frame set n is ready n - 1
// periods after that first read. A read takes
// the newest ready one (frame sets nobody read are dropped, as on a live
// rig). Otherwise a waiting read sleeps until the next one is due, as a
// camera's blocking dequeue does, when that is within kReadTimeout, and
// reports that nothing is ready after kReadTimeout when it is not; a read
// that does not wait reports it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/frame_period.h"

namespace morvex {

// Longest time a waiting read (sixth argument of kyvraDeviceReadData not 0)
// waits for a frame set before it returns status 6.
constexpr std::chrono::milliseconds kReadTimeout(2000);

// The period time_ns advances by when frame sets are made at every read.
constexpr uint64_t kNominalPeriodNs = 40000000; // 25 frame sets per second

// For the library's own tests: called by every paced read as it starts to
// wait for its frame set, outside the library lock, so a test can see that
// reads of two devices wait at the same time. Null: nothing is called.
using PacingObserver = void (*)();
void setPacingObserver(PacingObserver observer);

class FramePacer {
public:
    // Paced at `fps` when it has a frame period (framePeriodOf); unpaced,
    // a new frame set at every read, otherwise.
    explicit FramePacer(double fps);

    using Clock = PacingClock;

    // The index of the frame set a read delivers, or nothing when none is
    // due by `waitUntil` (then after sleeping until `waitUntil`; a time
    // already past does not wait at all). Indices start at 1. Calls on one
    // pacer wait one after the other.
    std::optional<int64_t> next(Clock::time_point waitUntil);

    // time_ns of frame set `index`: index periods.
    uint64_t timeOf(int64_t index) const { return static_cast<uint64_t>(index) * periodNs_; }

private:
    // When frame set `index` is due: (index - 1) periods after the first
    // read, or the clock's end when that lies beyond what the clock holds
    // (a period of centuries): such a frame set is never due.
    Clock::time_point readyAt(int64_t index) const;

    bool paced_;
    uint64_t periodNs_; // below 2^63: a tick count of the clock
    std::mutex mutex_;  // over start_ and last_
    bool started_ = false;
    Clock::time_point start_; // of the clock: the first read
    int64_t last_ = 0; // index of the last frame set delivered
};

} // namespace morvex

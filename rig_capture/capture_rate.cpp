#include "capture_rate.h"

#include "base/event_rate.h"

namespace {

// The rate is taken over this long, and over no more reads than this.
constexpr std::chrono::seconds kWindow{3};
constexpr size_t kMostReads = 512;

} // namespace

void CaptureRate::frameSetRead(Clock::time_point at)
{
    readAt_.push_back(at);
    while (readAt_.size() > kMostReads || (readAt_.size() > 2 && at - readAt_.front() > kWindow))
        readAt_.pop_front();
}

std::optional<double> CaptureRate::fps() const
{
    return ratePerSecond(readAt_);
}

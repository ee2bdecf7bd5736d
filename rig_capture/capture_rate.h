// The capture's rate over its last seconds, for the preview's figures.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

class CaptureRate {
public:
    using Clock = std::chrono::steady_clock;

    void frameSetRead(Clock::time_point at);
    // Frame sets per second over the last few seconds; nothing before two.
    std::optional<double> fps() const;

private:
    std::deque<Clock::time_point> readAt_;
};

// The rate of events from the times of the latest ones.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

// Events per second over `times` (oldest first): the intervals between the
// first and the last. Nothing before two, or when they span no time.
std::optional<double> ratePerSecond(const std::deque<std::chrono::steady_clock::time_point>& times);

// The frame period of a rate in MORVEX_SIM_FPS, in ticks of the clock that
// paces the simulated devices. A period the clock cannot hold (a rate so low
// that 1 / rate overflows the clock's tick count) has no value: reads would
// come unpaced and time stamps would wrap.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <type_traits>

namespace morvex {

// The clock of the devices' pacing: a read waits on it, and a frame set's
// time_ns counts its nanoseconds.
using PacingClock = std::chrono::steady_clock;
static_assert(std::is_same_v<PacingClock::period, std::nano>, "time_ns counts the pacing clock's ticks");
static_assert(std::is_same_v<PacingClock::rep, int64_t>, "the pacing clock counts in 64 bits, also on 32-bit targets");

// The longest period the clock holds: its largest duration, 2^63 - 1 ns
// (about 292 years).
constexpr PacingClock::duration kLongestFramePeriod = PacingClock::duration::max();

// The period of `fps` frame sets per second, rounded to whole ticks and at
// least one; nothing for a rate that is not positive or whose period is
// beyond kLongestFramePeriod.
std::optional<PacingClock::duration> framePeriodOf(double fps);

// The rate below which framePeriodOf has no period: every rate above it has
// one. 1e9 / 2^63, exactly representable as a double.
double lowestPacedFps();

} // namespace morvex

// The frame rate of a recording's video, from the time stamps it kept.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recording/recording_timestamps.h"

// Frames per second used when the recording tells none.
constexpr double kDefaultFramesPerSecond = 10.0;

// The frame rates taken from time stamps. Beyond them the stamps are taken
// for damaged (1 ns apart, or 1000 s apart), and no encoder takes the rate.
constexpr double kMinFramesPerSecond = 0.1;
constexpr double kMaxFramesPerSecond = 1000.0;
bool usableFramesPerSecond(double framesPerSecond);

// 1 s over the median interval between frame sets 1 to frameCount, taking
// each frame set's time from its lowest sensor. Nothing when fewer than two
// of those frame sets follow one another or the median is not positive.
std::optional<double> framesPerSecondOf(const std::vector<FrameTimestamp>& stamps, int64_t frameCount);

// How much rig_capture may hold in memory for writing: 256 MB of frame sets
// unless RIG_CAPTURE_QUEUE_MB says another whole number of megabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* kQueueSizeVariable = "RIG_CAPTURE_QUEUE_MB";
constexpr uint64_t kDefaultQueueMegabytes = 256;
// A petabyte: far beyond any memory, and safe from overflow in bytes.
constexpr uint64_t kMaxQueueMegabytes = uint64_t{1} << 30;

// The bound in bytes, or nothing when the variable holds anything but a
// whole number from 1 to kMaxQueueMegabytes.
std::optional<uint64_t> captureQueueBytes();

// The line for a value that is refused.
std::string badQueueSizeLine();

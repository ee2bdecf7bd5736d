// What device_info must hold before anything of it goes to the device
// library: what every library would refuse, whatever its own ranges. A
// parameter line read whole (no token missing or unreadable), an image size
// that can be held in memory, and calibration values that are numbers.
// Everything else (the filter and stitching values, a size or calibration
// the modules cannot use) is the library's to judge: it goes to the modules
// as the file gives it, and a refusal is the library's status and text.
#pragma once

#include <optional>
#include <string>

#include "recording_layout.h"

// A token of device_info in quotes for a message, cut short when it is
// long, bytes that are not printable as \xNN so the line stays one line.
std::string shownToken(const std::string& token);

// The line naming the first token of the parameter line after the sensor
// count that is missing or not a 32-bit integer, or a sensor size no image
// in memory can have; nothing when the parameter line can go to the library.
std::optional<std::string> unusableParameter(const DeviceInfoHeader& header);

// The line naming a calibration value that is not a finite number ("nan",
// "inf", or one too large for a double), or nothing. Such a token is where
// the reader broke off (the stores then hold 0 from there on).
std::optional<std::string> nonFiniteCalibration(const SensorCalibrationStores& calibration);

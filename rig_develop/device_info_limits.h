// The values of device_info that the device library's modules refuse, found
// before any module is configured, so that the user reads which value is
// wrong instead of a library status. The ranges are those documented for the
// image filter (values 16 to 22), the blender (71 to 74) and the sensor
// images the blender takes.
#pragma once

#include <optional>
#include <string>

#include "recording_layout.h"

// A token of device_info in quotes for a message, cut short when it is
// long, bytes that are not printable as \xNN so the line stays one line.
std::string shownToken(const std::string& token);

// The line naming the first value of the parameter line (sensor size,
// filter and stitching values) that is out of its range, or nothing.
// Values 20 to 22 count on colour rigs only, where they are set.
std::optional<std::string> refusedParameter(const DeviceInfoHeader& header);

// The line naming a calibration value that is not a finite number ("nan",
// "inf", or one too large for a double), or nothing. Such a token is where
// the reader broke off (the stores then hold 0 from there on).
std::optional<std::string> nonFiniteCalibration(const SensorCalibrationStores& calibration);

// What device_info must hold before anything of it goes to the device
// library: what every library would refuse, whatever its own ranges. A
// sensor count a rig can have, a parameter line read whole (no token
// missing or unreadable), an image size that can be held in memory, and
// calibration values that are numbers; a calibration cut short is warned
// about, as its missing values go to the library as 0.
// Everything else (the filter and stitching values, a size or calibration
// the modules cannot use) is the library's to judge: it goes to the modules
// as the file gives it, and a refusal is the library's status and text.
//
// rig_develop acts on these checks and rig_info reports them, so both read
// device_info with the one reader and judge it with the one set of checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "recording/recording_layout.h"

// device_info is a few kilobytes even for ten sensors; a read stops here, so
// that a name pointing at something endless fails at once.
constexpr size_t kMaxDeviceInfoBytes = 1 << 20;

// The rig models whose recordings rig_develop develops, and its line for
// any other.
bool isDevelopedModel(const std::string& model);
constexpr const char* kUnsupportedModelLine = "This example only works with vorlin6kq2v418 or vorlins6kq2v418";

// device_info as rig_develop reads and judges it.
struct CheckedDeviceInfo {
    DeviceInfoHeader header;
    // Read only when the parameter line passed its checks (stop is empty,
    // names a calibration value or the model); empty otherwise.
    SensorCalibrationStores calibration;
    bool calibrationRead = false;
    // The line rig_develop stops with before it develops anything; empty
    // when it goes on. For a model it does not develop (unsupportedModel)
    // that is kUnsupportedModelLine, and it aborts; else it ends with exit
    // status 1.
    std::optional<std::string> stop;
    bool unsupportedModel = false;
    // The lines rig_develop warns with and then develops anyway, in the
    // order it prints them: lines not as the capture writes them (layout),
    // then a calibration cut short (warning).
    std::optional<std::string> layout;
    std::optional<std::string> warning;
};

// Reads the text of device_info with the reader of the recording layout
// and judges it: the model first, then the sensor count, the parameter line
// and the image size, and when these pass, the calibration and the layout of
// the lines.
CheckedDeviceInfo readCheckedDeviceInfo(const std::string& text);

// The line naming the first line of text that holds another number of
// values than the capture writes there, for a device_info whose values were
// read as checked says; nothing when its lines are the capture's, or all its
// values stand on one line (which reads the same). Lines after the place
// where the reading broke off are not judged, nor a last line cut short.
std::optional<std::string> unusualLayout(const std::string& text, const CheckedDeviceInfo& checked);

// A token of device_info in quotes for a message, cut short when it is
// long, escaped (printable_text.h) so the line stays one harmless line.
std::string shownToken(const std::string& token);

// The line naming a sensor count no rig can have (below 1, above
// KYVRA_MAX_SENSORS, or no integer at all), or nothing.
std::optional<std::string> unusableSensorCount(const DeviceInfoHeader& header);

// The line naming the first token of the parameter line after the sensor
// count that is missing or not a 32-bit integer, or a sensor size no image
// in memory can have; nothing when the parameter line can go to the library.
std::optional<std::string> unusableParameter(const DeviceInfoHeader& header);

// The line naming a calibration value that is not a finite number ("nan",
// "inf", or one too large for a double), or nothing. Such a token is where
// the reader broke off (the stores then hold 0 from there on).
std::optional<std::string> nonFiniteCalibration(const SensorCalibrationStores& calibration);

// The line saying where device_info broke off before its last calibration
// value, so that the values from there on go to the library as 0; nothing
// when the calibration is whole.
std::optional<std::string> incompleteCalibration(const DeviceInfoHeader& header,
                                                 const SensorCalibrationStores& calibration);

// The values of a rig that its development is configured from: the header
// and the sensors' calibration, as device_info holds them. rig_develop reads
// them from the recording's device_info, a running capture from the text it
// has just written there, so both configure from the same values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/recording_layout.h"

struct RigValues {
    DeviceInfoHeader header;
    SensorCalibrationStores calibration;
    // What the recording layer's checks of device_info found: the line the
    // development stops with (the model's line when it knows no such
    // model), and the ones it warns with and goes on.
    std::optional<std::string> stop;
    bool unsupportedModel = false;
    std::optional<std::string> layout;
    std::optional<std::string> warning;

    RigValues() = default;
    // Moved, never copied: the calibration's row tables point into its own
    // stores, which a move keeps in place and a copy would not.
    RigValues(RigValues&&) = default;
    RigValues& operator=(RigValues&&) = default;
    RigValues(const RigValues&) = delete;
    RigValues& operator=(const RigValues&) = delete;
};

// The header and, when the parameter line can go to the library, the
// calibration blocks of a device_info text, read and judged as rig_info
// judges them (device_info_checks.h). Lenient as the reader is: what is
// missing or unreadable reads as 0, and checkRigValues says what matters.
RigValues readRigValues(const std::string& deviceInfoText);

// Why the values cannot be developed at all.
struct RigValuesRefusal {
    // The model is none the development knows: `line` is the one line that
    // says which models it knows.
    bool unsupportedModel = false;
    // What no library could take, in one line: a sensor count no rig can
    // have, a parameter line that is not whole, an image size that cannot
    // be held in memory, a calibration value that is not a finite number.
    std::string line;
};

// Checks in this order: the model, the sensor count, the parameter line, the
// calibration values. Every other value goes to the library's modules as it
// stands, and what they refuse they say themselves.
std::optional<RigValuesRefusal> checkRigValues(const RigValues& values);

// The lines to warn with before developing values that checkRigValues
// took, in order: a line of device_info not as the capture writes it, and
// where device_info broke off before the last calibration value (the values
// from there on are 0). Empty when there is nothing to warn about.
std::vector<std::string> warningLines(const RigValues& values);

// Writes rig descriptions as device_info text, the way a recording holds
// them, for the rig-file and replay tests.
#pragma once

#include <cstdio>
#include <string>

#include "sim/rig.h"

namespace morvex {
namespace testing_support {

inline std::string realText(double value)
{
    // %g keeps six significant digits and drops trailing zeros, so 0.0625 becomes "0.0625" and
    // 1.5e-05 stays in exponent form. A number with more digits comes back rounded. The longest
    // result is well under 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

template <typename Array>
std::string realLine(const Array& values)
{
    std::string line;
    // The separator goes before each value but the first, so the line has no leading or trailing
    // space. An empty array gives a bare newline.
    for (size_t i = 0; i < values.size(); ++i)
        line += (i ? " " : "") + realText(values[i]);
    return line + "\n";
}

inline std::string deviceInfoText(const RigDescription& rig)
{
    std::string text = rig.model + " " + rig.secondId + "\n";
    // The order here is the order in the text: four header fields, the seven values16to22 entries,
    // then four stitching fields, fifteen in all. The loop below repeats that count, so a new
    // field must change both.
    const int ints[] = {rig.color,
                        rig.sensorCount,
                        rig.width,
                        rig.height,
                        rig.values16to22[0],
                        rig.values16to22[1],
                        rig.values16to22[2],
                        rig.values16to22[3],
                        rig.values16to22[4],
                        rig.values16to22[5],
                        rig.values16to22[6],
                        rig.stitchingRadius,
                        rig.stitchingRotation,
                        rig.stitchingScaleWidth,
                        rig.stitchingCrop};
    for (size_t i = 0; i < 15; ++i)
        text += (i ? " " : "") + std::to_string(ints[i]);
    // Ends the integer line and adds the blank line that sets the header apart from the sensor
    // blocks.
    text += "\n\n";
    // Each sensor is four lines, D, K, R and T, followed by a blank line. The number of blocks
    // comes from the vector, not from sensorCount, so the two must agree.
    for (const SensorCalibration& s : rig.sensors)
        text += realLine(s.D) + realLine(s.K) + realLine(s.R) + realLine(s.T) + "\n";
    return text;
}

// A small colour rig with distinct, exactly printable calibration values.
inline RigDescription sampleRig(int sensorCount, int color = 1)
{
    RigDescription rig;
    rig.model = "vorlin6kq2v418";
    rig.secondId = "SN-0042";
    rig.color = color;
    rig.sensorCount = sensorCount;
    rig.width = 12;
    rig.height = 8;
    // With color 0 the last three values become 0; the first four are the same for both kinds of
    // rig.
    rig.values16to22 = {-4, 110, 95, 3, color ? 105 : 0, color ? 100 : 0, color ? 98 : 0};
    rig.stitchingRadius = 5000000;
    rig.stitchingRotation = 0;
    rig.stitchingScaleWidth = 1000;
    rig.stitchingCrop = 1;
    for (int s = 0; s < sensorCount; ++s) {
        SensorCalibration c;
        // Adding s to some entries makes each sensor's block different, so swapped or repeated
        // sensors show up. The tiny values such as 1.5e-05 bring exponent notation into the text.
        c.D = {-0.25, 0.0625, 1.5e-05, -0.000125, 0.5 + s};
        c.K = {400.5 + s, 0, 376, 0, 401.25, 240, 0, 0, 1};
        c.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        c.T = {0.03125 * s, -0.5, 1e-07};
        rig.sensors.push_back(c);
    }
    return rig;
}

} // namespace testing_support
} // namespace morvex

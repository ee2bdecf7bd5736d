// The rigs the simulator knows by model name.
#pragma once

#include <optional>
#include <string>

#include "rig.h"

namespace morvex {

// "vorlin6kq2v418": colour, five sensors of 752 x 480 looking out at 72
// degree steps, calibrated as the maker calibrated the real rig.
RigDescription defaultRig();

// "vorlins6kq2v418": colour, ten sensors; sensors 2j and 2j + 1 form a
// vertical stereo pair looking where sensor j of the default rig looks.
RigDescription stereoRig();

// The built-in rig of that model name, if there is one.
std::optional<RigDescription> builtinRig(const std::string& model);

// Image filter values 16 .. 22 that leave an image as the sensor saw it.
constexpr int kNeutralOffset = 0;   // 16: added to every level, -255 .. 255
constexpr int kNeutralGain = 100;   // 17: percent, 0 .. 800
constexpr int kNeutralGamma = 100;  // 18: gamma x 100, 10 .. 1000
constexpr int kNeutralBlack = 0;    // 19: black level, 0 .. 254
constexpr int kNeutralBalance = 100; // 20, 21, 22: red, green, blue gain in percent, 0 .. 800

} // namespace morvex

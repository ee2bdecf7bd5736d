// The rigs the simulator knows by model name.
#pragma once

#include <optional>
#include <string>

#include "sim/rig.h"

namespace morvex {

// "vorlin6kq2v418": colour, five sensors of 752 x 480 looking out at 72
// degree steps, calibrated as the maker calibrated the real rig.
RigDescription defaultRig();

// "vorlins6kq2v418": colour, ten sensors; sensors 2j and 2j + 1 form a
// vertical stereo pair looking where sensor j of the default rig looks.
RigDescription stereoRig();

// The built-in rig of that model name, if there is one.
std::optional<RigDescription> builtinRig(const std::string& model);

} // namespace morvex

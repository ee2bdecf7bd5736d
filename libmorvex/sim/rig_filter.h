// The image filter a simulated rig applies to its processed images.
#pragma once

#include "imaging/processing.h"
#include "sim/rig.h"

namespace morvex {

// The settings a rig reports for its processed images (values 9 and
// 16 .. 22); values outside their range are clamped into it.
ImageFilterSettings filterSettingsOfRig(const RigDescription& rig);

} // namespace morvex

#include "sim/rig_filter.h"

#include "imaging/filter_values.h"

namespace morvex {

ImageFilterSettings filterSettingsOfRig(const RigDescription& rig)
{
    ImageFilterSettings s;
    s.color = rig.color;
    for (size_t i = 0; i < kFilterValues.size(); ++i)
        s.set(kFilterValues[i].id, kFilterValues[i].range.clamp(rig.values16to22[i]));
    if (rig.color == 0) {
        // A mono rig reports 0 for 20 .. 22: they mean nothing there.
        s.redGain = s.greenGain = s.blueGain = kNeutralBalance;
    }
    return s;
}

} // namespace morvex

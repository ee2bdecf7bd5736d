/*
 * Builds two ready-made rig descriptions from one table of five sensor calibrations. commonRig
 * fills in what both share, then each builder adds its sensors and takes the sensor count from the
 * finished list. The stereo rig has no calibration of its own: it derives two sensors from each
 * table row. Lookup by model name builds a fresh description on each call, so callers may change
 * what they get.
 */
#include "sim/builtin_rigs.h"

#include "imaging/filter_values.h"

namespace morvex {

namespace {

// The calibration of the maker's five-sensor rig. T is in millimetres.
const SensorCalibration kFiveSensors[5] = {
    {{-0.457145, 0.241763, -0.00143307, -0.00129977, -0.0582808},
     {520.617, 0.0, 360.782, 0.0, 522.858, 201.888, 0.0, 0.0, 1.0},
     {0.999996, -0.00268348, -3.09546e-05, 0.00268364, 0.999968, 0.00756186, 1.06615e-05, -0.00756192, 0.999971},
     {-2.15195, -0.042289, -18.3349}},
    {{-0.458368, 0.236445, 0.000825515, -0.000278213, -0.0581637},
     {524.451, 0.0, 373.553, 0.0, 526.513, 189.37, 0.0, 0.0, 1.0},
     {0.309898, -0.00317694, -0.950764, 0.00200492, 0.999994, -0.00268795, 0.950768, -0.00107322, 0.309903},
     {-4.71971, 0.0675663, -25.2683}},
    {{-0.467717, 0.285539, 0.00077994, -0.000782278, -0.0977914},
     {520.177, 0.0, 395.738, 0.0, 522.758, 213.538, 0.0, 0.0, 1.0},
     {-0.808187, -0.00093463, -0.588925, 0.00323188, 0.999977, -0.00602211, 0.588916, -0.00677033, -0.808166},
     {-0.437803, -1.11268, -26.5371}},
    {{-0.470109, 0.282058, 0.000151529, 0.000146519, -0.0953601},
     {519.623, 0.0, 360.313, 0.0, 521.984, 204.527, 0.0, 0.0, 1.0},
     {-0.812514, -0.00129335, 0.582941, -0.00309353, 0.999993, -0.00209317, -0.582934, -0.00350408, -0.812512},
     {-8.12113, -1.78012, -21.5154}},
    {{-0.454517, 0.239872, 0.000626866, 0.00019811, -0.0699283},
     {518.378, 0.0, 397.503, 0.0, 520.922, 186.68, 0.0, 0.0, 1.0},
     {0.312189, -0.00154451, 0.950019, -0.00741615, 0.999964, 0.00406275, -0.949991, -0.00831382, 0.312166},
     {0.508889, -1.60724, -27.7679}},
};

// Half the vertical baseline of the stereo rig's pairs, in millimetres.
constexpr double kStereoHalfBaseline = 40.0;

// Leaves sensors and sensorCount to the caller, which must set both.
RigDescription commonRig(const char* model, const char* secondId)
{
    RigDescription rig;
    rig.model = model;
    rig.secondId = secondId;
    rig.color = 1;
    rig.width = 752;
    rig.height = 480;
    // Slot i takes entry i of kFilterValues, so that table must not outgrow values16to22 and the
    // two must keep the same order.
    for (size_t i = 0; i < kFilterValues.size(); ++i)
        rig.values16to22[i] = kFilterValues[i].neutral;
    rig.stitchingRadius = 5000000;
    rig.stitchingRotation = 0;
    rig.stitchingScaleWidth = 1000;
    rig.stitchingCrop = 1;
    return rig;
}

} // namespace

RigDescription defaultRig()
{
    RigDescription rig = commonRig("vorlin6kq2v418", "SIM-00001");
    rig.sensors.assign(std::begin(kFiveSensors), std::end(kFiveSensors));
    rig.sensorCount = static_cast<int>(rig.sensors.size());
    return rig;
}

RigDescription stereoRig()
{
    RigDescription rig = commonRig("vorlins6kq2v418", "SIM-00002");
    for (const SensorCalibration& base : kFiveSensors) {
        // Move the camera centre up (upper sensor) or down (lower sensor)
        // along the world vertical: the centre is C = -R^T T, so shifting
        // it by dy changes T by -R (0, dy, 0) = -dy * (column 1 of R).
        for (double dy : {-kStereoHalfBaseline, kStereoHalfBaseline}) {
            // World y points down, so dy = -40 comes first and puts the upper sensor at index 2j.
            // For the first table row, R[4] = 0.999968 turns T[1] = -0.042289 into about 39.956
            // for the upper sensor and -40.041 for the lower.
            SensorCalibration sensor = base;
            for (int row = 0; row < 3; ++row)
                sensor.T[row] -= dy * base.R[3 * row + 1];
            rig.sensors.push_back(sensor);
        }
    }
    rig.sensorCount = static_cast<int>(rig.sensors.size());
    return rig;
}

// The match is exact and case-sensitive. The device registry takes nullopt to mean that the text
// is a path.
std::optional<RigDescription> builtinRig(const std::string& model)
{
    if (model == "vorlin6kq2v418")
        return defaultRig();
    if (model == "vorlins6kq2v418")
        return stereoRig();
    return std::nullopt;
}

} // namespace morvex

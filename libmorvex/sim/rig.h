// What a simulated rig is: the values it reports and the calibration its
// sensors are rendered with. Built-in models, rig files in the device_info
// text format and recordings all end up as one of these.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace morvex {

struct SensorCalibration {
    std::array<double, 5> D{}; // k1 k2 p1 p2 k3
    std::array<double, 9> K{}; // row by row
    std::array<double, 9> R{}; // world to camera, row by row
    std::array<double, 3> T{}; // world to camera
};

struct RigDescription {
    std::string model;
    std::string secondId;
    int color = 0;
    int sensorCount = 0;
    int width = 0;
    int height = 0;
    std::array<int, 7> values16to22{}; // values 16 .. 22; 20 .. 22 only mean something on colour rigs
    int stitchingRadius = 0;
    int stitchingRotation = 0;
    int stitchingScaleWidth = 0;
    int stitchingCrop = 0;
    std::vector<SensorCalibration> sensors; // sensorCount entries
};

} // namespace morvex

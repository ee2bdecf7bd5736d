// Which developed images reach the blender. The stereo rig model pairs its
// sensors, so only every second sensor (0, 2, 4, ...) is stitched; every
// other model stitches its sensors in order. The blender takes at most five.
#pragma once

#include <string>
#include <vector>

constexpr int kMaxBlendedImages = 5;

// 2 for the stereo rig model "vorlins6kq2v418", 1 for every other model.
int blendStride(const std::string& model);

// Sensor indices 0, stride, 2 x stride, ... below sensorCount: the images
// that blendImages hands over, in that order.
std::vector<int> strideSensors(int stride, int sensorCount);

// The sensors the blender is configured with: the first kMaxBlendedImages
// of strideSensors, so that each image it receives meets its own size and
// calibration and it never reads past the images it is given.
std::vector<int> blendedSensors(int stride, int sensorCount);

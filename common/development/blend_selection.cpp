/*
 * Maps a model name to a sensor stride and lists the sensors that stride reaches.
 */
#include "development/blend_selection.h"

#include <algorithm>

int blendStride(const std::string& model)
{
    return model == "vorlins6kq2v418" ? 2 : 1;
}

std::vector<int> strideSensors(int stride, int sensorCount)
{
    std::vector<int> sensors;
    for (int sensor = 0; sensor < sensorCount; sensor += stride)
        sensors.push_back(sensor);
    return sensors;
}

std::vector<int> blendedSensors(int stride, int sensorCount)
{
    std::vector<int> sensors = strideSensors(stride, sensorCount);
    // The min matters: a plain resize would pad three sensors to five with zeros, repeating sensor
    // 0.
    sensors.resize(std::min<size_t>(sensors.size(), kMaxBlendedImages));
    return sensors;
}

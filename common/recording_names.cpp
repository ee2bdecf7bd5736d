/*
 * Builds the .bmp names of raw, developed and stitched images from one format: frame 7 of sensor 1
 * gives Frame-000007-RAW_IMAGE1.bmp.
 */
#include <cstdio>

#include "recording_layout.h"

namespace {

std::string frameFileName(int frameNumber, const char* kind, int sensor)
{
    char name[64];
    // %06d pads but never cuts, and even the longest int values fit in 64 bytes.
    std::snprintf(name, sizeof name, "Frame-%06d-%s%d.bmp", frameNumber, kind, sensor);
    return name;
}

} // namespace

std::string rawFrameFileName(int frameNumber, int sensor)
{
    return frameFileName(frameNumber, "RAW_IMAGE", sensor);
}

std::string developedImageFileName(int frameNumber, int sensor)
{
    return frameFileName(frameNumber, "IMAGE", sensor);
}

std::string stitchedImageFileName(int frameNumber)
{
    return frameFileName(frameNumber, "STITCHED_IMAGE", 0);
}

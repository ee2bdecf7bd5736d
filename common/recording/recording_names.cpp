#include <cstdio>
#include <string>

#include "recording_layout.h"

namespace {

std::string frameFileName(int frameNumber, const char* kind, int sensor)
{
    char name[64];
    std::snprintf(name, sizeof name, "Frame-%06d-%s%d.bmp", frameNumber, kind, sensor);
    return name;
}

// Moves at past a run of at least minimum decimal digits; false without one.
bool skipDigits(const std::string& name, size_t& at, size_t minimum)
{
    const size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    return at - start >= minimum;
}

bool skipText(const std::string& name, size_t& at, const std::string& text)
{
    if (name.compare(at, text.size(), text) != 0)
        return false;
    at += text.size();
    return true;
}

// "Frame-" N "-" kind k ".bmp", N of at least six digits.
bool isFrameFileName(const std::string& name, const char* kind)
{
    size_t at = 0;
    return skipText(name, at, "Frame-") && skipDigits(name, at, 6) && skipText(name, at, "-") &&
           skipText(name, at, kind) && skipDigits(name, at, 1) && skipText(name, at, ".bmp") && at == name.size();
}

} // namespace

FrameFileKind frameFileKindOf(const std::string& name)
{
    if (isFrameFileName(name, "RAW_IMAGE"))
        return FrameFileKind::Raw;
    if (isFrameFileName(name, "IMAGE"))
        return FrameFileKind::Developed;
    if (isFrameFileName(name, "STITCHED_IMAGE"))
        return FrameFileKind::Stitched;
    return FrameFileKind::NotAFrameFile;
}

FrameFileName parseFrameFileName(const std::string& name)
{
    FrameFileName parsed;
    parsed.kind = frameFileKindOf(name);
    if (parsed.kind == FrameFileKind::NotAFrameFile)
        return parsed;
    // "Frame-" N "-" kind k ".bmp": N from offset 6 to the next '-', k the
    // digits before ".bmp".
    const size_t numberEnd = name.find('-', 6);
    size_t sensorStart = name.size() - 4;
    while (sensorStart > 0 && name[sensorStart - 1] >= '0' && name[sensorStart - 1] <= '9')
        --sensorStart;
    if (numberEnd - 6 > 18 || name.size() - 4 - sensorStart > 9) {
        parsed.kind = FrameFileKind::NotAFrameFile;
        return parsed;
    }
    parsed.frameNumber = std::stoll(name.substr(6, numberEnd - 6));
    parsed.sensor = std::stoi(name.substr(sensorStart, name.size() - 4 - sensorStart));
    return parsed;
}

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

bool isCaptureOutputName(const std::string& head)
{
    return head == kDeviceInfoFileName || frameFileKindOf(head) == FrameFileKind::Raw;
}

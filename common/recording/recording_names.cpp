/*
 * Builds the names of frame image files and recognises them again. One formatter makes all three
 * kinds of name, and one pattern matcher, a cursor that moves through the name piece by piece,
 * tells the kinds apart. Parsing first matches the loose pattern, then reads the two numbers, and
 * finally formats them again and compares, so the formatter alone decides which spelling is exact.
 * Nothing here touches the disk or keeps state.
 */
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>

#include "recording/recording_layout.h"

namespace {

std::string frameFileName(int64_t frameNumber, const char* kind, int sensor)
{
    // The longest result fits: 6 characters for "Frame-", 20 for a 64-bit number with its sign, 1
    // dash, 14 for "STITCHED_IMAGE", 11 for the sensor and 4 for ".bmp" make 56, plus the
    // terminating zero.
    char name[80];
    std::snprintf(name, sizeof name, "Frame-%06" PRId64 "-%s%d.bmp", frameNumber, kind, sensor);
    return name;
}

// The decimal digits from..to of name as a number, when it fits below
// limit; nothing otherwise.
bool digitsValue(const std::string& name, size_t from, size_t to, uint64_t limit, uint64_t& value)
{
    value = 0;
    for (size_t at = from; at < to; ++at) {
        const uint64_t digit = static_cast<uint64_t>(name[at] - '0');
        // Tests before multiplying, so value never passes limit, which itself is accepted. With
        // limit 2147483647 and value 214748364, a digit 7 passes (2147483640 / 10 = 214748364) but
        // an 8 is refused (2147483639 / 10 = 214748363).
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Moves at past a run of at least minimum decimal digits; false without one.
bool skipDigits(const std::string& name, size_t& at, size_t minimum)
{
    const size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    return at - start >= minimum;
}

// Moves at past text only on a match. at must not exceed the name's length, or compare throws; a
// remainder shorter than text is simply unequal.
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
    // The kind must follow the dash directly, so "IMAGE" does not match a RAW_IMAGE or
    // STITCHED_IMAGE name.
    if (isFrameFileName(name, "IMAGE"))
        return FrameFileKind::Developed;
    if (isFrameFileName(name, "STITCHED_IMAGE"))
        return FrameFileKind::Stitched;
    return FrameFileKind::NotAFrameFile;
}

FrameFileName parseFrameFileName(const std::string& name)
{
    FrameFileName parsed;
    const FrameFileKind kind = frameFileKindOf(name);
    if (kind == FrameFileKind::NotAFrameFile)
        return parsed;
    // "Frame-" N "-" kind k ".bmp": N from offset 6 to the next '-', k the
    // digits before ".bmp".
    const size_t numberEnd = name.find('-', 6);
    // The pattern has matched, so the name ends in ".bmp" and the subtraction cannot wrap.
    size_t sensorStart = name.size() - 4;
    while (sensorStart > 0 && name[sensorStart - 1] >= '0' && name[sensorStart - 1] <= '9')
        --sensorStart;
    uint64_t frame = 0;
    uint64_t sensor = 0;
    if (!digitsValue(name, 6, numberEnd, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), frame) ||
        !digitsValue(name, sensorStart, name.size() - 4, static_cast<uint64_t>(std::numeric_limits<int>::max()),
                     sensor))
        return parsed;
    const int64_t frameNumber = static_cast<int64_t>(frame);
    const int sensorIndex = static_cast<int>(sensor);
    // The writer's own name for these numbers, and no other spelling.
    const std::string canonical = kind == FrameFileKind::Raw         ? rawFrameFileName(frameNumber, sensorIndex)
                                  : kind == FrameFileKind::Developed ? developedImageFileName(frameNumber, sensorIndex)
                                  : sensorIndex == 0                 ? stitchedImageFileName(frameNumber)
                                                                     : std::string();
    // Frame-0000010-RAW_IMAGE0.bmp parses as frame 10, whose own name has six digits, so it is
    // refused.
    if (frameNumber < 1 || name != canonical)
        return parsed;
    parsed.kind = kind;
    parsed.frameNumber = frameNumber;
    parsed.sensor = sensorIndex;
    return parsed;
}

std::string rawFrameFileName(int64_t frameNumber, int sensor)
{
    return frameFileName(frameNumber, "RAW_IMAGE", sensor);
}

std::string developedImageFileName(int64_t frameNumber, int sensor)
{
    return frameFileName(frameNumber, "IMAGE", sensor);
}

std::string stitchedImageFileName(int64_t frameNumber)
{
    return frameFileName(frameNumber, "STITCHED_IMAGE", 0);
}

// Uses the loose pattern, so a raw frame name with extra zeros counts too.
bool isCaptureOutputName(const std::string& head)
{
    return head == kDeviceInfoFileName || frameFileKindOf(head) == FrameFileKind::Raw;
}

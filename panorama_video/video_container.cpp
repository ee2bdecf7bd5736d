/*
 * Matches the lower-cased extension of an output name, dot included, against the two supported
 * ones; no other extension yields a container.
 */
#include "video_container.h"

#include <algorithm>
#include <cctype>

#include "files/atomic_file.h"
#include "video/video_file.h"

namespace {

std::string lowerExtension(const std::string& fileName)
{
    std::string extension = fileNameExtension(fileName);
    // tolower is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

std::optional<VideoContainer> containerFor(const std::string& fileName)
{
    const std::string extension = lowerExtension(fileName);
    if (extension == ".mp4")
        return VideoContainer{videoCodecCode('a', 'v', 'c', '1'), "H.264"};
    if (extension == ".avi")
        return VideoContainer{videoCodecCode('M', 'J', 'P', 'G'), "Motion JPEG"};
    return std::nullopt;
}

// Which container and codec an output name asks for, by its extension.
#pragma once

#include <optional>
#include <string>

struct VideoContainer {
    int fourcc;        // codec for cv::VideoWriter
    const char* codec; // its name, for messages
};

// ".mp4": H.264; ".avi": Motion JPEG; letter case ignored. Nothing for any
// other name.
std::optional<VideoContainer> containerFor(const std::string& fileName);

// The name written to until the video is complete: ".partial" put before
// the extension, since the extension chooses the container.
std::string temporaryVideoName(const std::string& fileName);

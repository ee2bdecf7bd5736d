// Which container and codec an output name asks for, by its extension.
#pragma once

#include <optional>
#include <string>

struct VideoContainer {
    int fourcc;        // the encoder's code of the codec
    const char* codec; // its name, for messages
};

// ".mp4": H.264; ".avi": Motion JPEG; letter case ignored. Nothing for any
// other name.
std::optional<VideoContainer> containerFor(const std::string& fileName);

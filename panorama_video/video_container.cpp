#include "video_container.h"

#include <algorithm>
#include <cctype>

#include <opencv2/videoio.hpp>

namespace {

std::string lowerExtension(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string extension = fileName.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

std::optional<VideoContainer> containerFor(const std::string& fileName)
{
    const std::string extension = lowerExtension(fileName);
    if (extension == ".mp4")
        return VideoContainer{cv::VideoWriter::fourcc('a', 'v', 'c', '1'), "H.264"};
    if (extension == ".avi")
        return VideoContainer{cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), "Motion JPEG"};
    return std::nullopt;
}

std::string temporaryVideoName(const std::string& fileName)
{
    const size_t dot = fileName.find_last_of('.');
    return fileName.substr(0, dot) + ".partial" + fileName.substr(dot);
}

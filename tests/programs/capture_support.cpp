#include "capture_support.h"

#include <regex>
#include <sstream>

#include "recording_layout.h"

std::map<int, std::set<int>> rawFramesIn(const std::filesystem::path& directory)
{
    static const std::regex rawName("Frame-(\\d{6,})-RAW_IMAGE(\\d+)\\.bmp");
    std::map<int, std::set<int>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        std::smatch m;
        if (std::regex_match(name, m, rawName))
            frames[std::stoi(m[1])].insert(std::stoi(m[2]));
    }
    return frames;
}

std::vector<std::string> otherFilesIn(const std::filesystem::path& directory)
{
    static const std::regex rawName("Frame-\\d{6,}-RAW_IMAGE\\d+\\.bmp");
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name != "device_info" && name != "timestamps.csv" && !std::regex_match(name, rawName))
            others.push_back(name);
    }
    return others;
}

std::vector<std::string> captureMessages(const std::string& cid, int frames, int sensors)
{
    std::vector<std::string> lines = {"1 devices found", "device[0]: cid = " + cid};
    for (int f = 1; f <= frames; ++f) {
        lines.push_back("Captured frame: " + std::to_string(f));
        for (int k = 0; k < sensors; ++k)
            lines.push_back("Writing " + rawFrameFileName(f, k));
    }
    return lines;
}

int capturedFrameSets(const std::string& err)
{
    static const std::regex finalLine("Captured (\\d+) frame sets(, \\d+ missed)?");
    std::istringstream in(err);
    int count = -1;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, finalLine))
            count = std::stoi(m[1]);
    }
    return count;
}

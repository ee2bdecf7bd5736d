/*
 * Tells leftover temporary files by name alone, and whole BMP files by content, going from header
 * to length to a full decode.
 */
#include "image_integrity.h"

#include <cstdint>

#include <opencv2/imgcodecs.hpp>

#include "files/atomic_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

bool isTemporaryFileName(const std::string& name)
{
    // Only filled for the call; a bare ".partial" does not count, as something must precede the
    // suffix.
    std::string head;
    // Today's temporary names, and those of writers before them.
    return temporaryNameHead(name, head) || (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0);
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    // Subdirectories are not entered, and the order of the names is unspecified.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (isTemporaryFileName(name))
            names.push_back(name);
    }
    return names;
}

std::string bmpDefect(const fs::path& file)
{
    const std::string bytes = readFile(file);
    if (bytes.size() < 14 || bytes.compare(0, 2, "BM") != 0)
        return "no BMP header (" + std::to_string(bytes.size()) + " bytes)";
    uint32_t promised = 0;
    // Little-endian: bytes 36 10 00 00 (hex) give 54 + 4096 = 4150. Without the unsigned cast,
    // bytes from 0x80 up could sign-extend over the higher ones.
    for (int i = 0; i < 4; ++i)
        promised |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 + i])) << (8 * i);
    if (promised != bytes.size())
        return "header promises " + std::to_string(promised) + " bytes, the file holds " +
               std::to_string(bytes.size());
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    if (cv::imdecode(data, cv::IMREAD_UNCHANGED).empty())
        return "does not decode";
    return std::string();
}

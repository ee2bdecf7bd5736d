/*
 * Writes five 752 by 480 test pictures as three-channel BMP files, input1.bmp to input5.bmp, and
 * returns their bare names in that order. The names are relative to the given directory, which
 * must already exist; a failed write throws.
 */
#include "compose_inputs.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_recording.h"

std::vector<std::string> writeComposeInputs(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        cv::Mat colour;
        // The index i goes into the picture as well as the name. The grey value is copied into all
        // three channels.
        cv::cvtColor(rawTestImage(752, 480, 1, i), colour, cv::COLOR_GRAY2BGR);
        const std::string name = "input" + std::to_string(i) + ".bmp";
        if (!cv::imwrite((dir / name).string(), colour))
            throw std::runtime_error("cannot write " + name);
        names.push_back(name);
    }
    return names;
}

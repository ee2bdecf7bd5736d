// Writes one raw frame file: the BMP that cv::imwrite would write for the
// view, made to appear atomically.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

class BmpFrameWriter {
public:
    // False when the image cannot be encoded or the file cannot be written
    // completely; the final name is then not created.
    bool write(const std::string& name, const cv::Mat& view);

private:
    // Reused from frame to frame: one encoded image at a time.
    std::vector<unsigned char> encoded_;
};

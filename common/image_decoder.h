// Decoding an image file's bytes that the program has read itself.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

// cv::imdecode with the given cv::IMREAD_* flags; an empty matrix when the
// bytes are not a whole image of a known type. OpenCV's decoders print their
// own complaint about a damaged file on std::cerr besides returning nothing;
// that text is swallowed here, so the program's lines stay its own.
cv::Mat decodeImage(const std::vector<unsigned char>& bytes, int flags);

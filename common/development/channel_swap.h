// Swapping the first and third channels of a three-channel 8-bit image in
// place: B, G, R to R, G, B and back.
#pragma once

#include <opencv2/core/mat.hpp>

// Every pixel of `image` (CV_8UC3) in place, row by row, without the copy of
// the whole image that cv::cvtColor makes when source and destination are one
// matrix; the result is the same as cv::COLOR_BGR2RGB.
void swapFirstAndThirdChannels(cv::Mat& image);

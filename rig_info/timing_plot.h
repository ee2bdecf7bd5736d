// --plot: the recording's timing as a picture. Two panels over the frame
// number: the interval between frame sets, with the missed frame sets marked
// where they fell, and the spread of the sensors' time stamps.
#pragma once

#include <opencv2/core/mat.hpp>

#include "recording_facts.h"

constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 700;

// A 3-channel 8-bit image of kPlotWidth x kPlotHeight.
cv::Mat drawTimingPlot(const RecordingFacts& facts);

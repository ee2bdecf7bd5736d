// --check: every byte of every frame file, read ahead on one thread and
// decoded on others, since the disk, not the processor, should set the pace.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "frame_file_check.h"

// One verdict per file, in the files' order. With showProgress, a line on
// standard error is kept up to date: files done, of how many, and MB/s.
std::vector<FileVerdict> checkEveryByte(const std::vector<FrameFileTarget>& files, cv::Size sensorSize,
                                        bool showProgress);

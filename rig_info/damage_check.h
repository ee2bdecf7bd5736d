// --check: every byte of every frame file, read ahead on one thread and
// decoded on others, since the disk, not the processor, should set the pace.
// Raw frame files are read and decoded by the recording layer's reader in
// its two steps, as rig_develop reads them.
#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

#include "frame_file_verdicts.h"

// One verdict per file, in the files' order. With showProgress, a line on
// standard error is kept up to date: files done, of how many, and MB/s.
std::vector<FileVerdict> checkEveryByte(const std::vector<FrameFileTarget>& files, cv::Size sensorSize,
                                        bool showProgress);

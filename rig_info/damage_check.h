// --check: every byte of every frame file, read ahead on one thread and
// decoded on others, since the disk, not the processor, should set the pace.
// Raw frame files are read and decoded by the recording layer's reader in
// its two steps, as rig_develop reads them.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "frame_file_verdicts.h"
#include "recording/recording_checksums.h"

// A file with something to say about it, damage or a note.
struct JudgedFile {
    FrameFileTarget target;
    FileVerdict verdict;
};

// The files forEachTarget hands over (count of them), each read and judged;
// those with something to say come back, in no particular order. With
// showProgress, a line on standard error is kept up to date: files done, of
// how many, and MB/s. A raw frame file with a line in `checksums` is damaged
// when its bytes differ from it.
std::vector<JudgedFile> checkEveryByte(size_t count,
                                       const std::function<void(const std::function<void(const FrameFileTarget&)>&)>&
                                           forEachTarget,
                                       cv::Size sensorSize, bool showProgress,
                                       const RecordingChecksums* checksums = nullptr);

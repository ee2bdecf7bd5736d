// A recording played back as a device: the rig of its device_info and its
// raw frame files "Frame-" N "-RAW_IMAGE" k ".bmp", frame set after frame
// set, starting over after the last complete one. When the recording has
// its "timestamps.csv", each image carries its recorded index and time_ns.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "sim/rig.h"

namespace morvex {

struct RecordedStamp {
    int32_t index = 0;
    uint64_t timeNs = 0;
};

class RecordingReplay {
public:
    // Decoded raw images kept for reuse; beyond this the oldest go first.
    static constexpr size_t kCacheBudgetBytes = 64u << 20;

    // Opens the recording in `directory`. The complete frame sets are
    // counted once, here: frame sets 1, 2, ... up to the first one that
    // lacks a raw frame file of any sensor (files added later are not seen).
    // The raw frame files of the first frame set are decoded and must have
    // the size device_info gives. Null with `error` set when the device_info
    // is not a valid rig file, when a frame file is wrong, or when there is
    // no complete frame set although the rig has sensors.
    static std::unique_ptr<RecordingReplay> open(const std::string& directory, std::string& error,
                                                 size_t cacheBudgetBytes = kCacheBudgetBytes);

    const RigDescription& rig() const { return rig_; }
    const std::string& directory() const { return directory_; }
    int64_t completeFrameSets() const { return completeFrameSets_; }
    // Bytes of decoded images held for reuse; never above the budget.
    size_t cachedBytes() const;

    // Writes the raw image of `sensor` of frame set (frameIndex mod
    // completeFrameSets()) + 1 into `out` as a CV_8UC1 matrix of the rig's
    // size (written in place when `out` already has that size and type, so
    // it may view a record's pixels). Returns kOk; kNoSuchSensor for a
    // sensor beyond the rig; kBadRigFile when the file can no longer be
    // decoded or has another size than device_info says, and then `out`
    // holds a black image of the rig's size (`why`, when given, says what is
    // wrong with the file). Safe to call from several
    // threads.
    int rawImage(int64_t frameIndex, int sensor, cv::Mat& out, std::string* why = nullptr) const;

    // The recorded index and time_ns of `sensor` in the frame set that
    // rawImage delivers for `frameIndex`; nothing when the recording has no
    // time stamps or no complete line for that image.
    std::optional<RecordedStamp> recordedStamp(int64_t frameIndex, int sensor) const;

private:
    void loadStamps();
    int64_t frameSetOf(int64_t frameIndex) const; // from 1
    RecordingReplay() = default;
    cv::Mat decode(int64_t frameNumber, int sensor, std::string* error) const;

    std::string directory_;
    RigDescription rig_;
    int64_t completeFrameSets_ = 0;
    size_t cacheBudgetBytes_ = kCacheBudgetBytes;
    // Entry (frame set - 1) x sensors + sensor; empty without time stamps.
    std::vector<std::optional<RecordedStamp>> stamps_;

    using Key = std::pair<int64_t, int>; // frame number, sensor
    mutable std::mutex cacheMutex_;
    mutable std::map<Key, cv::Mat> cache_;
    mutable std::deque<Key> cacheOrder_; // oldest first
    mutable size_t cacheBytes_ = 0;
};

// The raw frame file name of sensor k in frame set N.
std::string replayRawFrameFileName(int64_t frameNumber, int sensor);

} // namespace morvex

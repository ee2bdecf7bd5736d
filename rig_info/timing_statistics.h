// The time facts of a recording from its time stamps: when it started, how
// long it ran and at what rate, the intervals between frame sets, the frame
// sets missed (learned from the recorded index as the capture learns them)
// and how far apart the sensors' time stamps lie within each frame set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "recording_facts.h"
#include "recording_timestamps.h"

// Gathers the lines of timestamps.csv as they are read, frame set by frame
// set: per frame set its number and a presence mask, per sensor its time
// stamp and index, about 12 + 12 x sensors bytes in all. So the memory
// grows with the frame sets, never with the bytes of the file, whose lines
// are read one at a time. Lines may come in any order; a file in frame
// order (as the capture writes it) needs no index of frame numbers.
class TimestampCollector {
public:
    // sensors: the rig's, 1 to kMaxSensors. Lines of frame sets after
    // lastFrame are left out: a capture still writing the recording has
    // not written their files yet when its listing was taken.
    explicit TimestampCollector(int sensors, int64_t lastFrame = INT64_MAX);

    static constexpr int kMaxSensors = 31;

    void add(const FrameTimestamp& stamp);
    // Frame sets with at least one line of a sensor of the rig.
    size_t frameSets() const { return frames_.size(); }

    // The time facts; remarks about the file itself (lines that name no
    // sensor of the rig, a sensor's line twice, time going back, lines
    // missing) go to notes. Gives back the memory gathered: call it once.
    RecordingTiming timing(std::vector<FileRemark>& notes);

private:
    // Bit k of a frame set's mask: sensor k has a line. The top bit: some
    // sensor's line came twice (the last one counts).
    static constexpr uint32_t kDuplicated = uint32_t{1} << 31;

    size_t slotOf(int64_t frame);
    size_t append(int64_t frame);
    bool complete(size_t slot) const { return (masks_[slot] & ~kDuplicated) == allSensors_; }
    uint64_t timeOf(size_t slot, int sensor) const { return times_[slot * sensors_ + static_cast<size_t>(sensor)]; }
    int32_t indexOf(size_t slot, int sensor) const { return indices_[slot * sensors_ + static_cast<size_t>(sensor)]; }
    bool has(size_t slot, int sensor) const { return (masks_[slot] >> sensor) & 1u; }
    // The slots in frame order.
    std::vector<size_t> frameOrder() const;
    void timeFrameSets(const std::vector<size_t>& order, RecordingTiming& timing, std::vector<FileRemark>& notes) const;
    void learnMisses(const std::vector<size_t>& order, RecordingTiming& timing, std::vector<FileRemark>& notes) const;

    size_t sensors_;
    int64_t lastFrame_;
    uint32_t allSensors_;
    int64_t outOfRig_ = 0;
    // Blocks of a few hundred bytes: no copy of the whole when they grow.
    std::deque<int64_t> frames_; // by slot, in the order first seen
    std::deque<uint32_t> masks_;
    std::deque<uint64_t> times_;   // slot x sensors
    std::deque<int32_t> indices_;  // slot x sensors
    bool inFrameOrder_ = true;     // frames_ rises so far
    // Frame number to slot, made only once a line came out of frame order.
    std::unordered_map<int64_t, size_t> slotByFrame_;
};

// stamps: the complete lines of timestamps.csv, in any order. Remarks about
// the file itself (time going back, lines missing) go to notes.
RecordingTiming timingOf(const std::vector<FrameTimestamp>& stamps, int sensors, std::vector<FileRemark>& notes);

// The median of values, which must not be empty; values is reordered.
double medianOf(std::vector<double>& values);

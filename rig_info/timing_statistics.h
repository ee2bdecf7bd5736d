// The time facts of a recording from its time stamps: when it started, how
// long it ran and at what rate, the intervals between frame sets, the frame
// sets missed (learned from the recorded index as the capture learns them)
// and how far apart the sensors' time stamps lie within each frame set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "recording_facts.h"
#include "recording/recording_timestamps.h"

// Gathers the lines of timestamps.csv as they are read, frame set by frame
// set, keeping only what the facts need: sensor 0's time stamp and index,
// the lowest and highest time stamp of any sensor, and which sensors have a
// line, 32 bytes a frame set whatever the sensor count. Frame sets are kept
// by their number, from 1 up to a range that grows with the lines read, so
// lines in any order need no index of frame numbers; a frame number far
// beyond every other (a stray line) is kept apart. The memory grows with the
// frame sets, never with the bytes of the file or its order.
class TimestampCollector {
public:
    // sensors: the rig's, 1 to kMaxSensors. Lines of frame sets after
    // lastFrame are left out: a capture still writing the recording has
    // not written their files yet when its listing was taken. series: keep
    // the interval and spread of every frame set for a plot.
    explicit TimestampCollector(int sensors, int64_t lastFrame = INT64_MAX, bool series = true);

    static constexpr int kMaxSensors = 31;

    // Makes room for frame sets 1 to `frames` at once, when a first reading
    // of the file told how many there are: no room grown to spare.
    void reserveFrames(int64_t frames);
    void add(const FrameTimestamp& stamp);
    // Frame sets with at least one line of a sensor of the rig.
    size_t frameSets() const { return frameSets_; }

    // The time facts; remarks about the file itself (lines that name no
    // sensor of the rig, a sensor's line twice, time going back, lines
    // missing) go to notes. Gives back the memory gathered: call it once.
    RecordingTiming timing(std::vector<FileRemark>& notes);

private:
    // Bit k of a frame set's mask: sensor k has a line. The top bit: some
    // sensor's line came twice (the last one counts for sensor 0's time
    // stamp and index; the spread takes every line).
    static constexpr uint32_t kDuplicated = uint32_t{1} << 31;

    // One frame set, where it is kept apart from the range.
    struct FrameSet {
        uint64_t time0 = 0;
        uint64_t lowest = UINT64_MAX;
        uint64_t highest = 0;
        int32_t index0 = 0;
        uint32_t mask = 0;
    };

    void grow(int64_t frame, bool exactly = false);
    void addTo(uint64_t& time0, uint64_t& lowest, uint64_t& highest, int32_t& index0, uint32_t& mask,
               const FrameTimestamp& stamp);
    // Every frame set with a line, in frame order.
    template <typename Visit>
    void inFrameOrder(Visit visit) const;
    void timeFrameSets(RecordingTiming& timing, std::vector<FileRemark>& notes);
    void learnMisses(RecordingTiming& timing, std::vector<FileRemark>& notes) const;
    void takeMedians(RecordingTiming& timing);

    // Where timeFrameSets left the intervals and spreads, in nanoseconds:
    // the first `intervals` of highest_ and `spreads` of lowest_, then
    // those of the frame sets kept apart.
    struct Medians {
        size_t intervals = 0;
        size_t spreads = 0;
        std::vector<uint64_t> apartIntervals;
        std::vector<uint64_t> apartSpreads;
    };
    Medians medians_;

    size_t sensors_;
    int64_t lastFrame_;
    bool series_;
    uint32_t allSensors_;
    int64_t outOfRig_ = 0;
    size_t frameSets_ = 0;
    // Frame sets 1 to range(), by frame number - 1.
    size_t range() const { return masks_.size(); }
    std::vector<uint64_t> times0_, lowest_, highest_;
    std::vector<int32_t> indices0_;
    std::vector<uint32_t> masks_;
    // Frame sets beyond the range, until it grows over them.
    std::map<int64_t, FrameSet> apart_;
};

// stamps: the complete lines of timestamps.csv, in any order. Remarks about
// the file itself (time going back, lines missing) go to notes.
RecordingTiming timingOf(const std::vector<FrameTimestamp>& stamps, int sensors, std::vector<FileRemark>& notes);

// The median of values, which must not be empty; values is reordered.
double medianOf(std::vector<double>& values);

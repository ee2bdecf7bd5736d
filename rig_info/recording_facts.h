// What rig_info finds out about one recording directory: the facts that the
// text report, the JSON output and the plot all show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file that is damaged (what rig_develop would refuse or lose), or one
// that is no damage but not as the capture writes it; text says why.
struct FileRemark {
    std::string file;
    std::string text;
};

// Frame sets that the device numbered but the capture did not keep.
struct MissedGap {
    int64_t beforeFrame = 0; // the frame set it lies before
    int64_t missed = 0;
};

// A frame set with some but not all of its raw frame files.
struct IncompleteFrameSet {
    int64_t frame = 0;
    std::vector<int> sensorsPresent;
    // After every complete frame set: what a capture that was killed leaves.
    bool atEnd = false;
};

struct SpreadStatistics {
    double medianUs = 0;
    double maxUs = 0;
    int64_t maxFrame = 0; // the frame set of the largest spread
};

// The time facts, from timestamps.csv; absent without it, and when no line
// of it is usable.
struct RecordingTiming {
    // Sensor 0's time stamp in the first frame set that has one; none when
    // no frame set has.
    std::optional<uint64_t> startNs;
    int64_t timedFrameSets = 0;   // frame sets with sensor 0's time stamp
    std::optional<double> durationS; // last minus first; none when time went back overall
    std::optional<double> rateFps;   // (frame sets - 1) / duration
    std::optional<double> medianIntervalMs;
    std::optional<double> maxIntervalMs;
    int64_t maxIntervalFrame = 0; // the frame set the largest interval ends at
    std::optional<int64_t> missed; // none when the index tells nothing
    std::vector<MissedGap> gaps;   // every gap, largest first
    std::optional<SpreadStatistics> spread; // none for a single sensor
    // Per frame set, in frame order, for the plot: the interval to the one
    // before (none for the first, or where time went back) and the spread.
    std::vector<int64_t> frames;
    std::vector<std::optional<double>> intervalMs;
    std::vector<std::optional<double>> spreadUs;
};

// What stands in place of the sensors' spread when there is none: a rig of
// one sensor has nothing to spread; with more, no frame set had the time
// stamps of two of its sensors.
inline std::string noSpreadText(int sensors)
{
    return sensors == 1 ? "one sensor: no spread"
                        : "unknown: no frame set has the time stamps of two sensors";
}

struct RecordingFacts {
    std::string directory;
    // Set when the directory is no recording or cannot be read: the line
    // that says so. Nothing else is then known.
    std::string failure;

    // The rig, from device_info.
    std::string model;
    std::string secondId;
    int sensors = 0;
    int width = 0;
    int height = 0;
    bool colour = false;
    bool rigKnown = false; // device_info could be read whole

    // Frame sets rig_develop develops: from 1 up to the first it cannot
    // read whole (a raw frame file missing or damaged); 0 when device_info
    // stops it before.
    int64_t completeFrameSets = 0;
    std::optional<int64_t> firstFrame; // lowest and highest frame number of a raw frame file
    std::optional<int64_t> lastFrame;
    std::vector<IncompleteFrameSet> incomplete;

    std::optional<RecordingTiming> timing;

    // Files.
    int64_t rawFiles = 0;
    uint64_t rawBytes = 0;
    int64_t developed = 0;
    int64_t stitched = 0;
    std::vector<std::string> leftovers; // temporary files of a killed program

    std::vector<FileRemark> damaged;
    std::vector<FileRemark> notes;
    bool checked = false; // every byte was read (--check)
    // A capture held the directory while it was looked into: the frame sets
    // it was still writing are left out of the judgement.
    bool beingRecorded = false;

    bool isRecording() const { return failure.empty(); }
    bool whole() const { return isRecording() && damaged.empty(); }
};

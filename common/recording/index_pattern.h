// Finds missed frame sets and sensors out of step from the images' `index`
// alone. What `index` counts is up to the device library: by one per frame
// set, by a hundred plus the sensor number, or nothing at all. So the
// pattern is learned from the recording itself:
//   - the step from one frame set to the next: the smallest positive step
//     of sensor 0's index seen so far, or, when the steps seen are not all
//     multiples of it, their greatest common divisor, as long as the
//     smallest step is at most kMaxStepsInSmallest of those. A capture that
//     never keeps up with a device counting by one sees steps of 6 to 14,
//     never 1; an index that is no frame set counter at all (a clock, or
//     steps of 100 and 101) has a divisor far below its smallest step;
//   - each sensor's offset from sensor 0, as in the first frame set.
// A step of k whole learned steps (k >= 2) means k - 1 frame sets were
// missed. When a finer step is learned later, every earlier step holds more
// steps than was told at the time: those gaps are reported then, each with
// the frame set it lies before. So every missed frame set is reported once,
// and the reports add up to missedTotal().
// Index arithmetic is modular over 32 bits: an index that wraps from
// 2^31 - 1 to -2^31 moves on by one. A step that does not move forward
// (0, or back by up to 2^31), or fits no step as above, makes the pattern
// unknown for the rest of the capture: no gap is claimed from then on and no
// total is given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class IndexPattern {
public:
    // The most frame sets the smallest step seen may span.
    static constexpr int64_t kMaxStepsInSmallest = 32;

    struct OutOfStep {
        int sensor;
        int64_t index;    // what the sensor's image carries
        int64_t expected; // sensor 0's index plus the learned offset
    };
    struct Gap {
        int64_t beforeFrameSet; // frame sets counted from 1 as observed
        int64_t missed;
        bool operator==(const Gap& other) const
        {
            return beforeFrameSet == other.beforeFrameSet && missed == other.missed;
        }
    };
    struct FrameSetReport {
        // Gaps found with this frame set, in frame set order: gaps before
        // earlier frame sets that a finer step shows, then the one just
        // before this frame set.
        std::vector<Gap> gaps;
        // The first sensor whose offset differs from the learned one.
        std::optional<OutOfStep> outOfStep;
    };

    // Takes the index of every sensor of the next frame set, in sensor order.
    FrameSetReport observe(const std::vector<int32_t>& indices);

    // True while a step has been learned and every step fitted it.
    bool known() const { return !broken_ && step_ > 0; }
    // Frame sets missed in all: the sum of every gap reported; only
    // meaningful while known().
    int64_t missedTotal() const { return known() ? missed_ : 0; }

private:
    // Consecutive frame sets that followed the same step, kept while a finer
    // step may still be learned (the learned step is above 1).
    struct StepRun {
        int64_t firstFrameSet;
        int64_t count;
        int64_t step;
    };

    // Learns `step`, ending before frame set `frameSet`; false when it fits
    // no step.
    bool learn(int64_t step, int64_t frameSet, std::vector<Gap>& gaps);

    int64_t frameSets_ = 0; // frame sets observed with at least one sensor
    uint32_t lastIndex_ = 0;
    int64_t step_ = 0;         // the learned step; 0: not learned yet
    int64_t smallestStep_ = 0; // smallest positive step seen
    int64_t missed_ = 0;       // the sum of the gaps reported
    bool broken_ = false;
    std::vector<uint32_t> offsets_; // from the first frame set, modulo 2^32
    std::vector<StepRun> runs_;
};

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
// missed. A step that does not move forward, or fits no step as above,
// makes the pattern unknown for the rest of the capture: no gap is claimed
// from then on and no total is given.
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
    struct FrameSetReport {
        int64_t missedBefore = 0; // frame sets missed just before this one
        // The first sensor whose offset differs from the learned one.
        std::optional<OutOfStep> outOfStep;
    };

    // Takes the index of every sensor of the next frame set, in sensor order.
    FrameSetReport observe(const std::vector<int32_t>& indices);

    // True while a step has been learned and every step fitted it.
    bool known() const { return !broken_ && step_ > 0; }
    // Frame sets missed in all, counted with the finest step learned; only
    // meaningful while known().
    int64_t missedTotal() const;

private:
    int64_t frameSets_ = 0; // frame sets observed with at least one sensor
    int64_t firstIndex_ = 0;
    int64_t lastIndex_ = 0;
    int64_t step_ = 0;         // the learned step; 0: not learned yet
    int64_t smallestStep_ = 0; // smallest positive step seen
    bool broken_ = false;
    std::vector<int64_t> offsets_; // from the first frame set
};

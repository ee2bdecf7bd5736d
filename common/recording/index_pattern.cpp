/*
 * Compares each frame set's indices with those before it to report gaps and the first sensor out
 * of step. observe() keeps the first call's offsets and hands sensor 0's later steps to learn(),
 * which refines the common step and adds gaps to the same report. Calls must follow capture order,
 * as each step is measured from the previous call. After learn() refuses a step, only offsets are
 * still checked.
 */
#include "recording/index_pattern.h"

#include <algorithm>
#include <numeric>

namespace {

// b - a on the circle of 32-bit indices: from -2^31 to 2^31 - 1.
int64_t modularDifference(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(b - a);
}

} // namespace

IndexPattern::FrameSetReport IndexPattern::observe(const std::vector<int32_t>& indices)
{
    FrameSetReport report;
    if (indices.empty())
        return report; // a rig without sensors has no index to go by
    const uint32_t base = static_cast<uint32_t>(indices[0]);
    ++frameSets_;

    if (frameSets_ == 1) {
        for (int32_t index : indices)
            offsets_.push_back(static_cast<uint32_t>(index) - base);
    } else {
        for (size_t k = 1; k < indices.size() && k < offsets_.size(); ++k) {
            const uint32_t expected = base + offsets_[k];
            if (static_cast<uint32_t>(indices[k]) != expected) {
                report.outOfStep = OutOfStep{static_cast<int>(k), indices[k], static_cast<int32_t>(expected)};
                break;
            }
        }
        if (!broken_)
            broken_ = !learn(modularDifference(lastIndex_, base), frameSets_, report.gaps);
    }
    lastIndex_ = base;
    return report;
}

bool IndexPattern::learn(int64_t step, int64_t frameSet, std::vector<Gap>& gaps)
{
    if (step <= 0)
        return false;
    // gcd(0, step) is step, so the first step is learned whole.
    const int64_t learned = std::gcd(step_, step);
    const int64_t smallest = smallestStep_ == 0 ? step : std::min(smallestStep_, step);
    // Refused before any member changes.
    if (smallest > kMaxStepsInSmallest * learned)
        return false;

    if (step_ > 0 && learned < step_) {
        // Every earlier step holds more of the finer step than was told.
        for (const StepRun& run : runs_) {
            // Steps 6 then 14 learn 2: the earlier 6 now spans 3 steps instead of 1, so 2 more
            // were missed.
            const int64_t more = run.step / learned - run.step / step_;
            for (int64_t i = 0; i < run.count; ++i)
                gaps.push_back(Gap{run.firstFrameSet + i, more});
        }
    }
    step_ = learned;
    smallestStep_ = smallest;
    const int64_t missed = step / learned - 1;
    if (missed > 0)
        gaps.push_back(Gap{frameSet, missed});
    // The list must arrive empty, or gaps already counted would be added again.
    for (const Gap& gap : gaps)
        missed_ += gap.missed;

    if (step_ == 1) {
        runs_.clear(); // no step is finer: nothing will be told again
    } else if (!runs_.empty() && runs_.back().step == step &&
               runs_.back().firstFrameSet + runs_.back().count == frameSet) {
        ++runs_.back().count;
    } else {
        runs_.push_back(StepRun{frameSet, 1, step});
    }
    return true;
}

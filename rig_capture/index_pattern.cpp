#include "index_pattern.h"

#include <algorithm>
#include <numeric>

IndexPattern::FrameSetReport IndexPattern::observe(const std::vector<int32_t>& indices)
{
    FrameSetReport report;
    if (indices.empty())
        return report; // a rig without sensors has no index to go by
    const int64_t base = indices[0];

    if (frameSets_ == 0) {
        for (int32_t index : indices)
            offsets_.push_back(index - base);
        firstIndex_ = base;
    } else {
        for (size_t k = 1; k < indices.size() && k < offsets_.size(); ++k) {
            const int64_t expected = base + offsets_[k];
            if (indices[k] != expected) {
                report.outOfStep = OutOfStep{static_cast<int>(k), indices[k], expected};
                break;
            }
        }
        const int64_t step = base - lastIndex_;
        if (broken_) {
            // Nothing can be told any more.
        } else if (step <= 0) {
            broken_ = true;
        } else {
            const int64_t learned = std::gcd(step_, step);
            const int64_t smallest = smallestStep_ == 0 ? step : std::min(smallestStep_, step);
            if (smallest > kMaxStepsInSmallest * learned) {
                broken_ = true;
            } else {
                // The first step may already span a gap; a finer step
                // learned later recounts it in the total.
                report.missedBefore = step / learned - 1;
                step_ = learned;
                smallestStep_ = smallest;
            }
        }
    }
    lastIndex_ = base;
    ++frameSets_;
    return report;
}

int64_t IndexPattern::missedTotal() const
{
    if (!known())
        return 0;
    return (lastIndex_ - firstIndex_) / step_ - (frameSets_ - 1);
}

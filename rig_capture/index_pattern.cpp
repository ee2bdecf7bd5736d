#include "index_pattern.h"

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
        } else if (step_ == 0) {
            // The first step may already span a gap; a finer step seen later
            // recounts it in the total.
            step_ = step;
        } else if (step % step_ == 0) {
            report.missedBefore = step / step_ - 1;
        } else if (step_ % step == 0) {
            step_ = step;
        } else {
            broken_ = true;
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

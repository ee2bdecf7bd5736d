// Which raw frame files a recording's listing holds: per frame set, a mask
// of its sensors, two bytes a frame set. Frame sets are kept by their number
// from 1 up to a range that grows with the names listed, in any order; a
// frame number far beyond every other is kept apart. So the memory grows
// with the frame sets, not with the files or the length of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class RawFrameSets {
public:
    // Sensor numbers of a raw frame file that a mask holds.
    static constexpr int kMaxSensors = 16;

    // The file of `sensor` (0 to kMaxSensors - 1) in frame set `frame` (from 1).
    void add(int64_t frame, int sensor);
    // The sensors with a file in frame set `frame`, as bits.
    uint16_t mask(int64_t frame) const;
    bool has(int64_t frame, int sensor) const { return (mask(frame) >> sensor) & 1u; }

    // Frame sets with at least one file.
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    int64_t first() const;
    int64_t last() const;

    // Every frame set with a file, in frame order, as visit(frame, mask);
    // visit returns false to stop.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (size_t at = 0; at < masks_.size(); ++at)
            if (masks_[at] != 0 && !visit(static_cast<int64_t>(at + 1), masks_[at]))
                return;
        for (const auto& [frame, mask] : apart_)
            if (!visit(frame, mask))
                return;
    }

    // Places for work spread over threads: place p is frame set p + 1 for
    // p below the range (its mask may be 0), and then the frame sets kept
    // apart, in order, which frameOfPlace finds in `apartFrames`.
    size_t places() const { return masks_.size() + apart_.size(); }
    std::vector<int64_t> apartFrames() const;
    int64_t frameOfPlace(size_t place, const std::vector<int64_t>& apartFrames) const
    {
        return place < masks_.size() ? static_cast<int64_t>(place + 1) : apartFrames[place - masks_.size()];
    }

private:
    void grow(int64_t frame);

    std::vector<uint16_t> masks_; // frame sets 1 to masks_.size(), by frame - 1
    std::map<int64_t, uint16_t> apart_;
    size_t count_ = 0;
};

/*
 * Keeps the sensor masks in two stores: a vector indexed by frame number, and an ordered map for
 * numbers far beyond it. Each map key is larger than the vector's size, and growing moves entries
 * across to keep it so; lookups and the search for the last frame set rely on this.
 */
#include "raw_frame_sets.h"

#include <algorithm>

namespace {

// The range grows over a frame set not too far beyond it, half again and a
// little more each time.
constexpr size_t kRangeSlack = 1024;

} // namespace

void RawFrameSets::grow(int64_t frame)
{
    // From an empty range, frame 1 gives 1024 places; frame 1025 then gives 1024 + 512 + 1024 =
    // 2560.
    const size_t wanted =
        std::max(static_cast<size_t>(frame), masks_.size() + masks_.size() / 2 + kRangeSlack);
    masks_.reserve(wanted); // exactly, not the double a vector would take
    masks_.resize(wanted, 0);
    const auto end = apart_.upper_bound(static_cast<int64_t>(wanted));
    for (auto it = apart_.begin(); it != end; ++it)
        masks_[static_cast<size_t>(it->first - 1)] = it->second;
    apart_.erase(apart_.begin(), end);
}

void RawFrameSets::add(int64_t frame, int sensor)
{
    if (frame < 1 || sensor < 0 || sensor >= kMaxSensors)
        return;
    const uint64_t number = static_cast<uint64_t>(frame);
    // With 1024 places, numbers up to 3072 grow the range and 3073 goes into the map. Growing
    // comes before the reference below is taken, as it moves the masks.
    if (number > masks_.size() && number <= 2 * static_cast<uint64_t>(masks_.size()) + kRangeSlack)
        grow(frame);
    uint16_t& bits = number <= masks_.size() ? masks_[static_cast<size_t>(number - 1)] : apart_[frame];
    // A new map entry starts at 0 as well, so a frame set counts once however often its files are
    // added.
    if (bits == 0)
        ++count_;
    bits = static_cast<uint16_t>(bits | (1u << sensor));
}

uint16_t RawFrameSets::mask(int64_t frame) const
{
    if (frame < 1)
        return 0;
    if (static_cast<uint64_t>(frame) <= masks_.size())
        return masks_[static_cast<size_t>(frame - 1)];
    const auto found = apart_.find(frame);
    return found == apart_.end() ? 0 : found->second;
}

int64_t RawFrameSets::first() const
{
    int64_t found = 0;
    forEach([&](int64_t frame, uint16_t) {
        found = frame;
        return false;
    });
    return found;
}

int64_t RawFrameSets::last() const
{
    if (!apart_.empty())
        return apart_.rbegin()->first;
    for (size_t at = masks_.size(); at > 0; --at)
        if (masks_[at - 1] != 0)
            return static_cast<int64_t>(at);
    return 0;
}

std::vector<int64_t> RawFrameSets::apartFrames() const
{
    std::vector<int64_t> frames;
    frames.reserve(apart_.size());
    for (const auto& entry : apart_)
        frames.push_back(entry.first);
    return frames;
}

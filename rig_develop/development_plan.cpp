#include "development_plan.h"

#include <map>
#include <vector>

#include "files/directory_access.h"
#include "kyvra.h"
#include "recording/recording_layout.h"

namespace {

static_assert(KYVRA_MAX_SENSORS <= 10, "a frame set's files are bits 0 to 20 of one word");

// A frame set's files, as bits: the raw frame file of sensor k is bit k, its
// developed image bit 10 + k, the panorama bit 20.
constexpr uint32_t rawBit(int sensor)
{
    return 1u << sensor;
}
constexpr uint32_t developedBit(int sensor)
{
    return 1u << (10 + sensor);
}
constexpr uint32_t kStitchedBit = 1u << 20;

// The files of every frame set listed, by frame number. Frame sets are kept
// in a table from 1 as far as the names listed so far make likely; a number
// far beyond (a stray name) is kept apart, so that it costs no table up to it.
class FrameSetFiles {
public:
    void add(int64_t frame, uint32_t bits)
    {
        ++listed_;
        if (static_cast<uint64_t>(frame) <= table_.size() || static_cast<uint64_t>(frame) <= 2 * listed_ + 4096) {
            if (static_cast<uint64_t>(frame) > table_.size())
                table_.resize(static_cast<size_t>(frame));
            table_[static_cast<size_t>(frame - 1)] |= bits;
        } else {
            apart_[frame] |= bits;
        }
    }
    uint32_t of(int64_t frame) const
    {
        uint32_t bits = static_cast<uint64_t>(frame) <= table_.size() ? table_[static_cast<size_t>(frame - 1)] : 0;
        const auto found = apart_.find(frame);
        return found == apart_.end() ? bits : bits | found->second;
    }

private:
    std::vector<uint32_t> table_; // frame sets 1 to table_.size()
    std::map<int64_t, uint32_t> apart_;
    uint64_t listed_ = 0;
};

} // namespace

bool planDevelopment(int sensorCount, DevelopmentPlan& plan)
{
    FrameSetFiles files;
    const bool listed = forEachDirectoryEntry(".", [&](const DirectoryEntry& entry) {
        // Only the names rig_develop itself reads and writes count.
        const FrameFileName name = parseFrameFileName(entry.name);
        if (name.kind == FrameFileKind::NotAFrameFile || name.sensor >= sensorCount)
            return true;
        if (name.kind == FrameFileKind::Raw) {
            // Whatever stands under a raw frame's name: the reader judges it
            // when its turn comes, and its frame set is not missing.
            files.add(name.frameNumber, rawBit(name.sensor));
        } else if (entry.type == DirectoryEntry::Type::RegularFile) {
            files.add(name.frameNumber, name.kind == FrameFileKind::Stitched ? kStitchedBit : developedBit(name.sensor));
        }
        return true;
    });
    if (!listed)
        return false;

    uint32_t allRaw = 0;
    uint32_t allOutputs = kStitchedBit;
    for (int sensor = 0; sensor < sensorCount; ++sensor) {
        allRaw |= rawBit(sensor);
        allOutputs |= developedBit(sensor);
    }
    plan = DevelopmentPlan{};
    bool developedSoFar = true;
    for (int64_t frame = 1;; ++frame) {
        const uint32_t bits = files.of(frame);
        if ((bits & allRaw) != allRaw)
            break;
        plan.frameSets = frame;
        developedSoFar = developedSoFar && (bits & allOutputs) == allOutputs;
        if (developedSoFar)
            plan.developed = frame;
    }
    return true;
}

#include "live_recording.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "recording_layout.h"

bool captureHoldsDirectory(const std::string& directory)
{
    // A directory that cannot be tested (gone, unreadable) is said so by
    // the listing that follows; here it counts as not being written.
    return DirectoryLock::heldInDirectory(directory) == DirectoryLock::Probe::Held;
}

void addFramesNamedDuringListing(const std::string& directory, int sensors, std::vector<DirectoryEntry>& entries)
{
    if (sensors < 1 || sensors > 32)
        return;
    // The raw frame files listed: per frame set, a mask of its sensors.
    std::unordered_map<int64_t, uint32_t> present;
    int64_t newestFrame = 0;
    int newestSensor = -1;
    for (const DirectoryEntry& entry : entries) {
        const FrameFileName parsed = parseFrameFileName(entry.name);
        // The capture numbers frame sets from 1 in 32 bits.
        if (parsed.kind != FrameFileKind::Raw || parsed.sensor >= sensors || parsed.frameNumber < 1 ||
            parsed.frameNumber > INT32_MAX ||
            entry.name != rawFrameFileName(static_cast<int>(parsed.frameNumber), parsed.sensor))
            continue; // not a name the capture gives
        present[parsed.frameNumber] |= uint32_t{1} << parsed.sensor;
        if (parsed.frameNumber > newestFrame || (parsed.frameNumber == newestFrame && parsed.sensor > newestSensor)) {
            newestFrame = parsed.frameNumber;
            newestSensor = parsed.sensor;
        }
    }
    for (int64_t frame = newestFrame; frame >= 1; --frame) {
        const auto found = present.find(frame);
        const uint32_t mask = found == present.end() ? 0 : found->second;
        for (int sensor = frame == newestFrame ? newestSensor : sensors - 1; sensor >= 0; --sensor) {
            if (mask & (uint32_t{1} << sensor))
                continue;
            DirectoryEntry entry;
            if (!lookAtEntry(directory, rawFrameFileName(static_cast<int>(frame), sensor), entry))
                return; // missing for real: the files before it were all named before the listing
            entries.push_back(std::move(entry));
        }
    }
}

int64_t lastFinishedFrame(const RecordingFacts& facts)
{
    if (!facts.lastFrame)
        return 0;
    int64_t last = *facts.lastFrame;
    for (const IncompleteFrameSet& frameSet : facts.incomplete)
        if (frameSet.atEnd)
            last = std::min(last, frameSet.frame - 1);
    return last;
}

void leaveOutFrameSetsInFlight(RecordingFacts& facts)
{
    std::set<int64_t> inFlight;
    for (const IncompleteFrameSet& frameSet : facts.incomplete)
        if (frameSet.atEnd)
            inFlight.insert(frameSet.frame);
    if (inFlight.empty())
        return;
    facts.damaged.erase(std::remove_if(facts.damaged.begin(), facts.damaged.end(),
                                       [&](const FileRemark& remark) {
                                           const FrameFileName parsed = parseFrameFileName(remark.file);
                                           return parsed.kind == FrameFileKind::Raw &&
                                                  inFlight.count(parsed.frameNumber) > 0;
                                       }),
                        facts.damaged.end());
}

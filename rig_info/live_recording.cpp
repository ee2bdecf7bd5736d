/*
 * Tells whether a capture is still writing a recording and corrects what one listing of its
 * directory says meanwhile. Names the listing skipped go back into the frame sets and file totals,
 * the newest finished frame set limits which time stamps count, and damage seen in unfinished
 * frame sets is dropped. The last two steps go by facts.incomplete, so it has to be filled in
 * before them.
 */
#include "live_recording.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "files/directory_access.h"
#include "recording/recording_layout.h"

bool captureHoldsDirectory(const std::string& directory)
{
    // A directory that cannot be tested (gone, unreadable) is said so by
    // the listing that follows; here it counts as not being written.
    return DirectoryLock::heldInDirectory(directory) == DirectoryLock::Probe::Held;
}

void addFramesNamedDuringListing(const std::string& directory, int sensors, RawFrameSets& frameSets,
                                 RecordingFacts& facts)
{
    if (sensors < 1 || sensors > RawFrameSets::kMaxSensors)
        return;
    // The newest raw frame file listed; the capture numbers frame sets from
    // 1 in 32 bits.
    int64_t newestFrame = 0;
    int newestSensor = -1;
    frameSets.forEach([&](int64_t frame, uint16_t mask) {
        // Numbers come in rising order, so the first one past INT32_MAX ends the walk; a stray
        // huge name would otherwise be where the search starts.
        if (frame > INT32_MAX)
            return false;
        for (int sensor = sensors - 1; sensor >= 0; --sensor)
            if ((mask >> sensor) & 1u) {
                newestFrame = frame;
                newestSensor = sensor;
                break;
            }
        return true;
    });
    for (int64_t frame = newestFrame; frame >= 1; --frame) {
        const uint16_t mask = frameSets.mask(frame);
        // If the newest is frame 7 with only sensor 1, sensor 0 of frame 7 is looked up next, then
        // frame 6 from the highest sensor down. Sensor 2 of frame 7 is not tried, as its name
        // would come later.
        for (int sensor = frame == newestFrame ? newestSensor : sensors - 1; sensor >= 0; --sensor) {
            if ((mask >> sensor) & 1u)
                continue;
            DirectoryEntry entry;
            if (!lookAtEntry(directory, rawFrameFileName(frame, sensor), entry))
                return; // missing for real: the files before it were all named before the listing
            frameSets.add(frame, sensor);
            ++facts.rawFiles;
            facts.rawBytes += entry.size;
        }
    }
}

int64_t lastFinishedFrame(const RecordingFacts& facts)
{
    if (!facts.lastFrame)
        return 0;
    int64_t last = *facts.lastFrame;
    // With lastFrame 9 and frame sets 8 and 9 incomplete at the end, the result is 7.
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
    // The frame number is parsed back from the remark's file name; remarks on other kinds of files
    // stay.
    facts.damaged.erase(std::remove_if(facts.damaged.begin(), facts.damaged.end(),
                                       [&](const FileRemark& remark) {
                                           const FrameFileName parsed = parseFrameFileName(remark.file);
                                           return parsed.kind == FrameFileKind::Raw &&
                                                  inFlight.count(parsed.frameNumber) > 0;
                                       }),
                        facts.damaged.end());
}

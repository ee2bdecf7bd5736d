/*
 * Gathers the facts of one directory in stages: the scan finds the rig and the frame files,
 * readTiming adds the times, and each frame file then gets a verdict that is merged into the
 * damage and the notes. Without a known rig it stops after the scan, since the later stages need
 * the sensor count and size.
 */
#include "recording_inspection.h"

#include <algorithm>
#include <thread>

#include "damage_check.h"
#include "parallel_for.h"
#include "recording_scan.h"
#include "recording_timestamps.h"
#include "timing_statistics.h"

namespace {

// Missing or unreadable time stamps are notes, not damage, so the recording can still count as
// whole.
void readTiming(const RecordingScan& scan, RecordingFacts& facts)
{
    if (!scan.hasTimestamps) {
        facts.notes.push_back({kTimestampsFileName, "there is none: times and missed frame sets are unknown"});
        return;
    }
    std::vector<FrameTimestamp> stamps;
    if (!readTimestamps(pathIn(facts.directory, kTimestampsFileName), stamps)) {
        facts.notes.push_back({kTimestampsFileName, "it cannot be read as time stamps (not a regular file, no "
                                                    "header line, or a line too long): times and missed frame "
                                                    "sets are unknown"});
        return;
    }
    facts.timing = timingOf(stamps, facts.sensors, facts.notes);
}

bool byFile(const FileRemark& a, const FileRemark& b)
{
    return a.file < b.file;
}

} // namespace

RecordingFacts inspectRecording(const std::string& directory, const InspectionOptions& options)
{
    RecordingScan scan = scanRecording(directory);
    RecordingFacts& facts = scan.facts;
    if (!facts.isRecording() || !facts.rigKnown)
        return std::move(facts);
    readTiming(scan, facts);

    const cv::Size sensorSize(facts.width, facts.height);
    std::vector<FileVerdict> verdicts;
    if (options.everyByte) {
        verdicts = checkEveryByte(scan.frameFiles, sensorSize, options.showProgress);
        facts.checked = true;
    } else {
        // Each look is a few system calls; two threads or more halve the
        // time of a long recording.
        verdicts.resize(scan.frameFiles.size());
        // Each call writes only its own element of a vector sized beforehand, so no lock is
        // needed. hardware_concurrency may return 0, which the maximum turns into 2.
        parallelFor(scan.frameFiles.size(), std::max(2u, std::thread::hardware_concurrency()), [&](size_t at) {
            verdicts[at] = lookAtFrameFile(scan.frameFiles[at], sensorSize);
        });
    }
    for (size_t i = 0; i < verdicts.size(); ++i) {
        if (verdicts[i].damage)
            facts.damaged.push_back({scan.frameFiles[i].name, *verdicts[i].damage});
        if (verdicts[i].note)
            facts.notes.push_back({scan.frameFiles[i].name, *verdicts[i].note});
    }
    // Names compare as text, so Frame-10 comes before Frame-2; stable keeps a file's remarks in
    // the order found.
    std::stable_sort(facts.damaged.begin(), facts.damaged.end(), byFile);
    std::stable_sort(facts.notes.begin(), facts.notes.end(), byFile);
    // facts is a reference into scan, so without the move it would be copied.
    return std::move(facts);
}

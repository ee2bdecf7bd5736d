#include "recording_inspection.h"

#include <algorithm>
#include <thread>

#include "damage_check.h"
#include "live_recording.h"
#include "parallel_for.h"
#include "recording_scan.h"
#include "recording_timestamps.h"
#include "timing_statistics.h"

namespace {

std::string linesText(int64_t count)
{
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The time facts from timestamps.csv, read line by line. Lines of frame sets
// after lastFrame are left out (a capture is still writing them).
void readTiming(const RecordingScan& scan, int64_t lastFrame, RecordingFacts& facts)
{
    if (!scan.hasTimestamps) {
        facts.notes.push_back({kTimestampsFileName, "there is none: times and missed frame sets are unknown"});
        return;
    }
    TimestampCollector collector(facts.sensors, lastFrame);
    TimestampsReading reading;
    int64_t lines = 0;
    const bool read = readTimestampLines(pathIn(facts.directory, kTimestampsFileName),
                                         [&](const FrameTimestamp& stamp) {
                                             ++lines;
                                             collector.add(stamp);
                                         },
                                         reading);
    if (!read) {
        facts.notes.push_back({kTimestampsFileName, "it cannot be read as time stamps (not a regular file, no "
                                                    "header line, or a line too long): times and missed frame "
                                                    "sets are unknown"});
        return;
    }
    if (reading.unreadableLines > 0)
        facts.notes.push_back({kTimestampsFileName,
                               linesText(reading.unreadableLines) + " cannot be read as frame,sensor,index,time_ns" +
                                   " and " + (reading.unreadableLines == 1 ? "is" : "are") +
                                   " left out; the first is line " + std::to_string(reading.firstUnreadableLine)});
    const bool usable = collector.frameSets() > 0;
    RecordingTiming timing = collector.timing(facts.notes);
    if (!usable) {
        const std::string why = lines == 0 && reading.unreadableLines == 0 ? "it has no line after its header"
                                                                            : "none of its lines is usable";
        facts.notes.push_back({kTimestampsFileName, why + ": times and missed frame sets are unknown"});
        return;
    }
    facts.timing = std::move(timing);
}

bool byFile(const FileRemark& a, const FileRemark& b)
{
    return a.file < b.file;
}

} // namespace

namespace {

RecordingFacts inspectOnce(const std::string& directory, const InspectionOptions& options, bool beingRecorded)
{
    RecordingScan scan = scanRecording(directory, beingRecorded);
    RecordingFacts& facts = scan.facts;
    facts.beingRecorded = beingRecorded;
    if (!facts.isRecording() || !facts.rigKnown)
        return std::move(facts);
    // While a capture writes, the lines of frame sets after the last one the
    // listing shows finished belong to files it could not see yet.
    readTiming(scan, beingRecorded ? lastFinishedFrame(facts) : INT64_MAX, facts);

    const cv::Size sensorSize(facts.width, facts.height);
    std::vector<FileVerdict> verdicts;
    if (options.everyByte) {
        verdicts = checkEveryByte(scan.frameFiles, sensorSize, options.showProgress);
        facts.checked = true;
    } else {
        // Each look is a few system calls; two threads or more halve the
        // time of a long recording.
        verdicts.resize(scan.frameFiles.size());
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
    if (beingRecorded)
        leaveOutFrameSetsInFlight(facts);
    std::stable_sort(facts.damaged.begin(), facts.damaged.end(), byFile);
    std::stable_sort(facts.notes.begin(), facts.notes.end(), byFile);
    return std::move(facts);
}

} // namespace

RecordingFacts inspectRecording(const std::string& directory, const InspectionOptions& options)
{
    // The lock is tested before the listing and again after the look: a
    // capture that started during the look (none held it before) may have
    // been writing meanwhile, so the look is taken again knowing that.
    const bool heldBefore = captureHoldsDirectory(directory);
    RecordingFacts facts = inspectOnce(directory, options, heldBefore);
    if (!heldBefore && captureHoldsDirectory(directory))
        facts = inspectOnce(directory, options, true);
    return facts;
}

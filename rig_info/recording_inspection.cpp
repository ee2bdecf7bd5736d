#include "recording_inspection.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>

#include "damage_check.h"
#include "parallel_for.h"
#include "recording_layout.h"
#include "recording_scan.h"
#include "recording_timestamps.h"
#include "timing_statistics.h"

namespace {

// timestamps.csv gets a line once a raw frame file has its final name, so
// a line whose file is not there tells of a recording cut or copied partly:
// damage on those frame sets, though rig_develop itself just ends earlier.
void damageForStampsWithoutFiles(const std::vector<FrameTimestamp>& stamps, const RecordingScan& scan,
                                 RecordingFacts& facts)
{
    std::set<int64_t> frames;
    int64_t firstFrame = 0;
    int firstSensor = 0;
    for (const FrameTimestamp& stamp : stamps) {
        if (stamp.frame < 1 || stamp.sensor < 0 || stamp.sensor >= facts.sensors)
            continue;
        const auto files = scan.rawFrameSets.find(stamp.frame);
        if (files != scan.rawFrameSets.end() && files->second.present[static_cast<size_t>(stamp.sensor)])
            continue;
        if (frames.empty() || stamp.frame < firstFrame || (stamp.frame == firstFrame && stamp.sensor < firstSensor)) {
            firstFrame = stamp.frame;
            firstSensor = stamp.sensor;
        }
        frames.insert(stamp.frame);
    }
    if (frames.empty())
        return;
    const size_t count = frames.size();
    const std::string range = count == 1 ? "frame set " + std::to_string(*frames.begin())
                                         : "frame sets " + std::to_string(*frames.begin()) + " to " +
                                               std::to_string(*frames.rbegin());
    facts.damaged.push_back({rawFrameFileName(firstFrame, firstSensor),
                             "timestamps.csv names " + std::to_string(count) +
                                 (count == 1 ? " frame set whose files are missing (" : " frame sets whose files are missing (") +
                                 range + ")"});
}

// Frame sets from 1 up to the first one rig_develop cannot read whole: a
// raw frame file missing or damaged. None when device_info stops it first.
int64_t developedFrameSets(const RecordingScan& scan, const std::vector<FileVerdict>& verdicts)
{
    const RecordingFacts& facts = scan.facts;
    if (scan.developmentStops)
        return 0;
    int64_t end = INT64_MAX; // the first frame set rig_develop cannot develop
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const FrameFileTarget& target = scan.frameFiles[i];
        if (target.role == FrameFileRole::Raw && verdicts[i].damage)
            end = std::min(end, target.frameNumber);
    }
    for (const FileRemark& damage : facts.damaged) {
        // Anything under a raw frame file's name that is no regular file.
        const FrameFileName parsed = parseFrameFileName(damage.file);
        if (parsed.kind == FrameFileKind::Raw && scan.rawFrameSets.count(parsed.frameNumber) != 0 &&
            scan.rawFrameSets.at(parsed.frameNumber).present[static_cast<size_t>(parsed.sensor)])
            end = std::min(end, parsed.frameNumber);
    }
    int64_t developed = 0;
    for (const auto& [frame, files] : scan.rawFrameSets) {
        if (frame != developed + 1 || frame >= end || files.count != facts.sensors)
            break;
        developed = frame;
    }
    return developed;
}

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
    damageForStampsWithoutFiles(stamps, scan, facts);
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
        parallelFor(scan.frameFiles.size(), std::max(2u, std::thread::hardware_concurrency()), [&](size_t at) {
            verdicts[at] = lookAtFrameFile(scan.frameFiles[at], sensorSize);
        });
    }
    facts.completeFrameSets = developedFrameSets(scan, verdicts);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        if (verdicts[i].damage)
            facts.damaged.push_back({scan.frameFiles[i].name, *verdicts[i].damage});
        if (verdicts[i].note)
            facts.notes.push_back({scan.frameFiles[i].name, *verdicts[i].note});
    }
    std::stable_sort(facts.damaged.begin(), facts.damaged.end(), byFile);
    std::stable_sort(facts.notes.begin(), facts.notes.end(), byFile);
    return std::move(facts);
}

#include "recording_inspection.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "damage_check.h"
#include "live_recording.h"
#include "parallel_for.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"
#include "recording_scan.h"
#include "recording/recording_timestamps.h"
#include "timing_statistics.h"

namespace {

// timestamps.csv gets a line once a raw frame file has its final name, so
// a line whose file is not there tells of a recording cut or copied partly:
// damage on those frame sets, though rig_develop itself just ends earlier.
// Fed line by line, it holds two bytes per frame set at most.
class StampsWithoutFiles {
public:
    StampsWithoutFiles(const RecordingScan& scan, int sensors)
        : scan_(scan)
        , sensors_(sensors)
    {
    }

    void add(const FrameTimestamp& stamp)
    {
        if (stamp.frame < 1 || stamp.sensor < 0 || stamp.sensor >= sensors_)
            return;
        if (scan_.rawFrameSets.has(stamp.frame, stamp.sensor))
            return;
        if (frames_.empty() || stamp.frame < firstFrame_ || (stamp.frame == firstFrame_ && stamp.sensor < firstSensor_)) {
            firstFrame_ = stamp.frame;
            firstSensor_ = stamp.sensor;
        }
        frames_.add(stamp.frame, 0);
    }

    void report(RecordingFacts& facts) const
    {
        if (frames_.empty())
            return;
        const size_t count = frames_.size();
        const std::string range = count == 1 ? "frame set " + std::to_string(frames_.first())
                                             : "frame sets " + std::to_string(frames_.first()) + " to " +
                                                   std::to_string(frames_.last());
        facts.damaged.push_back({rawFrameFileName(firstFrame_, firstSensor_),
                                 "timestamps.csv names " + std::to_string(count) +
                                     (count == 1 ? " frame set whose files are missing ("
                                                 : " frame sets whose files are missing (") +
                                     range + ")"});
    }

private:
    const RecordingScan& scan_;
    int sensors_;
    RawFrameSets frames_; // the frame sets named, as a mark of sensor 0
    int64_t firstFrame_ = 0;
    int firstSensor_ = 0;
};

// Frame sets from 1 up to the first one rig_develop cannot develop whole: a
// raw frame file missing or damaged as the reader judged it (the first such
// is in frame set firstDamaged), or an image it cannot write. None when
// device_info stops it first.
int64_t developedFrameSets(const RecordingScan& scan, int64_t firstDamaged)
{
    if (scan.developmentStops)
        return 0;
    // An image rig_develop cannot write ends its run in that frame set.
    const int64_t end = std::min(firstDamaged, scan.firstUnwritable);
    const uint16_t all = rigSensorBits(scan.facts.sensors);
    int64_t developed = 0;
    scan.rawFrameSets.forEach([&](int64_t frame, uint16_t mask) {
        if (frame != developed + 1 || frame >= end || mask != all)
            return false;
        developed = frame;
        return true;
    });
    return developed;
}

// Every frame file judged from its headers and size, on several threads:
// each takes a frame set's raw frame files or one developed image or
// panorama at a time. Those with something to say come back.
std::vector<JudgedFile> lookAtEveryFrameFile(const RecordingScan& scan, cv::Size sensorSize)
{
    const std::string& directory = scan.facts.directory;
    const int sensors = scan.facts.sensors;
    const RawFrameSets& frameSets = scan.rawFrameSets;
    const std::vector<int64_t> apart = frameSets.apartFrames();
    const size_t rawPlaces = frameSets.places();
    std::mutex mutex;
    std::vector<JudgedFile> judged;
    const auto judge = [&](const FrameFileTarget& target) {
        FileVerdict verdict = lookAtFrameFile(target, sensorSize);
        if (!verdict.damage && !verdict.note)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        judged.push_back({target, std::move(verdict)});
    };
    // Each look is a few system calls; two threads or more halve the time
    // of a long recording.
    parallelFor(rawPlaces + scan.outputFiles.size(), std::max(2u, std::thread::hardware_concurrency()),
                [&](size_t place) {
                    if (place >= rawPlaces) {
                        judge(outputTarget(directory, scan.outputFiles[place - rawPlaces]));
                        return;
                    }
                    const int64_t frame = frameSets.frameOfPlace(place, apart);
                    const uint16_t mask = frameSets.mask(frame);
                    for (int sensor = 0; sensor < sensors; ++sensor)
                        if ((mask >> sensor) & 1u)
                            judge(rawFrameTarget(directory, frame, sensor));
                });
    return judged;
}

std::string linesText(int64_t count)
{
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The time facts from timestamps.csv, read line by line. Lines of frame sets
// after lastFrame are left out (a capture is still writing them).
void readTiming(const RecordingScan& scan, int64_t lastFrame, bool series, RecordingFacts& facts)
{
    if (!scan.hasTimestamps) {
        facts.notes.push_back({kTimestampsFileName, "there is none: times and missed frame sets are unknown"});
        return;
    }
    TimestampCollector collector(facts.sensors, lastFrame, series);
    // A first reading tells the frame sets to make room for: lines in any
    // order then cost no room grown to spare, and no copies as it grows.
    int64_t firstLines = 0;
    int64_t highestFrame = 0;
    TimestampsReading counting;
    if (readTimestampLines(pathIn(facts.directory, kTimestampsFileName),
                           [&](const FrameTimestamp& stamp) {
                               ++firstLines;
                               if (stamp.frame <= lastFrame)
                                   highestFrame = std::max(highestFrame, stamp.frame);
                           },
                           counting))
        collector.reserveFrames(std::min(highestFrame, firstLines));
    StampsWithoutFiles withoutFiles(scan, facts.sensors);
    TimestampsReading reading;
    int64_t lines = 0;
    const bool read = readTimestampLines(pathIn(facts.directory, kTimestampsFileName),
                                         [&](const FrameTimestamp& stamp) {
                                             ++lines;
                                             collector.add(stamp);
                                             if (stamp.frame <= lastFrame)
                                                 withoutFiles.add(stamp);
                                         },
                                         reading);
    if (!read) {
        facts.notes.push_back({kTimestampsFileName, "it cannot be read as time stamps (not a regular file, no "
                                                    "header line, or a line too long): times and missed frame "
                                                    "sets are unknown"});
        return;
    }
    withoutFiles.report(facts);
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

// Said by --check of a recording without checksums.xxh128 (or one that
// cannot be read): its files are judged as before there were checksums.
constexpr const char* kNoChecksumsNote =
    "there is none (or it cannot be read): the files are checked without the capture's checksums";

// device_info against its line, when it has one.
void checkDeviceInfoChecksum(const std::string& directory, const RecordingChecksums& checksums,
                             RecordingFacts& facts)
{
    const FileDigest* checksum = checksums.of(kDeviceInfoFileName);
    if (checksum == nullptr)
        return;
    const InputFile file = readInputFile(directory + "/" + kDeviceInfoFileName, kMaxCheckedFileBytes, LinkRule::Refuse);
    // One that cannot be read is told by the look at the rig already.
    if (file.read() && digestOf(file.bytes.data(), file.bytes.size()) != *checksum)
        facts.damaged.push_back({kDeviceInfoFileName, kChecksumMismatchReason});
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
    readTiming(scan, beingRecorded ? lastFinishedFrame(facts) : INT64_MAX, options.timingSeries, facts);

    const cv::Size sensorSize(facts.width, facts.height);
    std::vector<JudgedFile> judged;
    if (options.everyByte) {
        const std::optional<RecordingChecksums> checksums =
            scan.hasChecksums ? readRecordingChecksums(directory) : std::nullopt;
        if (checksums)
            checkDeviceInfoChecksum(directory, *checksums, facts);
        else
            facts.notes.push_back({kChecksumsFileName, kNoChecksumsNote});
        judged = checkEveryByte(
            frameFileCount(scan),
            [&](const std::function<void(const FrameFileTarget&)>& visit) { forEachFrameFile(scan, visit); },
            sensorSize, options.showProgress, checksums ? &*checksums : nullptr);
        facts.checked = true;
    } else {
        judged = lookAtEveryFrameFile(scan, sensorSize);
    }
    int64_t firstDamaged = INT64_MAX;
    for (JudgedFile& file : judged) {
        if (file.target.role == FrameFileRole::Raw && file.verdict.damage)
            firstDamaged = std::min(firstDamaged, file.target.frameNumber);
        if (file.verdict.damage)
            facts.damaged.push_back({file.target.name, std::move(*file.verdict.damage)});
        if (file.verdict.note)
            facts.notes.push_back({file.target.name, std::move(*file.verdict.note)});
    }
    facts.completeFrameSets = developedFrameSets(scan, firstDamaged);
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

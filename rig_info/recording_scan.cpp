#include "recording_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/atomic_file.h"
#include "files/directory_access.h"
#include "files/input_file.h"
#include "kyvra.h"
#include "recording/device_info_checks.h"
#include "live_recording.h"
#include "base/printable_text.h"
#include "recording/recording_checksums.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace {

const char kLibraryJudgesNote[] =
    "what only the library judges (its filter and stitching values, a camera matrix of zeros) is left to it: "
    "rig_develop may still stop there";

// RegularFile and Other leave the switch for the general answer, as would a value outside the
// enum.
std::string notRegularReason(DirectoryEntry::Type type)
{
    switch (type) {
    case DirectoryEntry::Type::SymbolicLink:
        return "it is a symbolic link, not a regular file";
    case DirectoryEntry::Type::Directory:
        return "it is a directory, not a regular file";
    case DirectoryEntry::Type::Fifo:
        return "it is a FIFO, not a regular file";
    case DirectoryEntry::Type::RegularFile:
    case DirectoryEntry::Type::Other:
        break;
    }
    return "it is not a regular file";
}

// Reads the rig from device_info with rig_develop's reader and checks, so
// that what stops it or what it warns about is damage here, in its words.
// False (with the failure set) when the directory is no recording or
// device_info cannot be read at all.
bool readRig(const std::string& directory, bool present, RecordingScan& scan)
{
    RecordingFacts& facts = scan.facts;
    if (!present) {
        facts.failure = printable(directory) + " is not a recording: it has no device_info";
        return false;
    }
    const InputFile file = readInputFile(pathIn(directory, kDeviceInfoFileName), kMaxDeviceInfoBytes);
    if (!file.read()) {
        facts.failure = "Cannot read " + printable(pathIn(directory, kDeviceInfoFileName)) + ": " +
                        file.problem(kMaxDeviceInfoBytes);
        return false;
    }
    const CheckedDeviceInfo checked = readCheckedDeviceInfo(std::string(file.bytes.begin(), file.bytes.end()));
    const DeviceInfoHeader& header = checked.header;
    facts.model = header.model;
    facts.secondId = header.secondId;
    facts.colour = header.color != 0;
    facts.sensors = header.sensorCount;
    facts.width = header.sensorWidth;
    facts.height = header.sensorHeight;
    // What only the library can judge is not guessed here.
    facts.notes.push_back({kDeviceInfoFileName, kLibraryJudgesNote});
    if (checked.stop) {
        facts.damaged.push_back({kDeviceInfoFileName, *checked.stop});
        scan.developmentStops = true;
        // A stop before the calibration leaves no rig to judge frames by.
        facts.rigKnown = checked.calibrationRead;
        return true;
    }
    for (const std::optional<std::string>& warning : {checked.layout, checked.warning})
        if (warning)
            facts.damaged.push_back({kDeviceInfoFileName, *warning});
    facts.rigKnown = true;
    return true;
}

// The first sensor of a frame set without its raw frame file.
int firstMissingSensor(uint16_t mask, int sensors)
{
    int missing = 0;
    while (missing < sensors && ((mask >> missing) & 1u))
        ++missing;
    return missing;
}

std::string frameSetRange(int64_t first, int64_t last)
{
    return first == last ? "frame set " + std::to_string(first)
                         : "frame sets " + std::to_string(first) + " to " + std::to_string(last);
}

// Without one complete frame set rig_develop develops nothing: that is
// damage, named by the sensors missing from every frame set, or else by the
// first file frame set 1 lacks.
void damageWithoutCompleteFrameSet(const RawFrameSets& frameSets, int sensors, RecordingFacts& facts)
{
    const int64_t first = frameSets.first();
    uint16_t anywhere = 0;
    frameSets.forEach([&](int64_t, uint16_t mask) {
        anywhere = static_cast<uint16_t>(anywhere | mask);
        return true;
    });
    bool someSensorNowhere = false;
    for (int sensor = 0; sensor < sensors; ++sensor) {
        if ((anywhere >> sensor) & 1u)
            continue;
        someSensorNowhere = true;
        facts.damaged.push_back({rawFrameFileName(first, sensor),
                                 "sensor " + std::to_string(sensor) +
                                     " has no raw frame file in any frame set; rig_develop develops nothing"});
    }
    if (someSensorNowhere)
        return;
    facts.damaged.push_back({rawFrameFileName(1, firstMissingSensor(frameSets.mask(1), sensors)),
                             "it is missing from frame set 1 and no frame set is complete; rig_develop develops "
                             "nothing"});
}

// Complete and incomplete frame sets from the raw frame files present.
// rig_develop develops from frame set 1 up to the first incomplete one, so
// every frame number from 1 to the last counts. Incomplete frame sets after
// the last complete one are what a killed capture leaves; without any
// complete one, nothing is developed and that is damage.
void countFrameSets(const RawFrameSets& frameSets, int sensors, RecordingFacts& facts)
{
    if (frameSets.empty())
        return;
    const uint16_t all = rigSensorBits(sensors);
    facts.firstFrame = frameSets.first();
    facts.lastFrame = frameSets.last();
    int64_t lastComplete = 0;
    frameSets.forEach([&](int64_t frame, uint16_t mask) {
        if (mask == all)
            lastComplete = frame;
        return true;
    });
    if (lastComplete == 0)
        damageWithoutCompleteFrameSet(frameSets, sensors, facts);
    int64_t expected = 1;
    frameSets.forEach([&](int64_t frame, uint16_t mask) {
        if (frame > expected) {
            // Frame numbers with no raw frame file at all.
            if (expected < lastComplete)
                facts.damaged.push_back({rawFrameFileName(expected, 0), frameSetRange(expected, frame - 1) +
                                                                            " has no raw frame file; rig_develop "
                                                                            "stops there"});
            else if (lastComplete > 0)
                facts.incomplete.push_back({expected, {}, true});
        }
        expected = frame + 1;
        if (mask == all)
            return true;
        IncompleteFrameSet incomplete{frame, {}, lastComplete > 0 && frame > lastComplete};
        for (int sensor = 0; sensor < sensors; ++sensor)
            if ((mask >> sensor) & 1u)
                incomplete.sensorsPresent.push_back(sensor);
        if (!incomplete.atEnd && lastComplete > 0)
            facts.damaged.push_back({rawFrameFileName(frame, firstMissingSensor(mask, sensors)),
                                     "it is missing from frame set " + std::to_string(frame) +
                                         ", which is incomplete; rig_develop stops there"});
        facts.incomplete.push_back(std::move(incomplete));
        return true;
    });
}

FrameFileRole roleOf(FrameFileKind kind)
{
    return kind == FrameFileKind::Raw         ? FrameFileRole::Raw
           : kind == FrameFileKind::Developed ? FrameFileRole::Developed
                                              : FrameFileRole::Stitched;
}

} // namespace

std::string pathIn(const std::string& directory, const std::string& name)
{
    // For the working directory the bare name is enough, and messages stay short. A directory
    // given as "rec/" gets no second slash.
    if (directory.empty() || directory == ".")
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

uint16_t rigSensorBits(int sensors)
{
    return static_cast<uint16_t>((1u << std::clamp(sensors, 0, RawFrameSets::kMaxSensors)) - 1);
}

FrameFileTarget rawFrameTarget(const std::string& directory, int64_t frame, int sensor)
{
    std::string name = rawFrameFileName(frame, sensor);
    std::string path = pathIn(directory, name);
    return {std::move(name), std::move(path), FrameFileRole::Raw, frame};
}

FrameFileTarget outputTarget(const std::string& directory, const OutputFile& file)
{
    std::string name = file.role == FrameFileRole::Developed ? developedImageFileName(file.frameNumber, file.sensor)
                                                             : stitchedImageFileName(file.frameNumber);
    std::string path = pathIn(directory, name);
    return {std::move(name), std::move(path), file.role, file.frameNumber};
}

void forEachFrameFile(const RecordingScan& scan, const std::function<void(const FrameFileTarget&)>& visit)
{
    const std::string& directory = scan.facts.directory;
    const int sensors = scan.facts.sensors;
    scan.rawFrameSets.forEach([&](int64_t frame, uint16_t mask) {
        for (int sensor = 0; sensor < sensors; ++sensor)
            if ((mask >> sensor) & 1u)
                visit(rawFrameTarget(directory, frame, sensor));
        return true;
    });
    for (const OutputFile& file : scan.outputFiles)
        visit(outputTarget(directory, file));
}

size_t frameFileCount(const RecordingScan& scan)
{
    size_t count = scan.outputFiles.size();
    scan.rawFrameSets.forEach([&](int64_t, uint16_t mask) {
        for (uint16_t bits = mask; bits != 0; bits = static_cast<uint16_t>(bits & (bits - 1)))
            ++count;
        return true;
    });
    return count;
}

RecordingScan scanRecording(const std::string& directory, bool beingRecorded)
{
    RecordingScan scan;
    RecordingFacts& facts = scan.facts;
    facts.directory = directory;
    bool hasDeviceInfo = false;
    // Raw frame files of sensors no mask holds, for a note once the rig is known.
    std::vector<std::string> beyondMasks;
    RawFrameSets& frameSets = scan.rawFrameSets;
    const bool listed = forEachDirectoryEntry(directory, [&](const DirectoryEntry& entry) {
        std::string head;
        if (temporaryNameHead(entry.name, head)) {
            // The capture's own files being written are no leftovers.
            if (!(beingRecorded && isCaptureOutputName(head)))
                facts.leftovers.push_back(entry.name);
            return true;
        }
        if (entry.name == kTimestampsFileName) {
            scan.hasTimestamps = true;
            return true;
        }
        if (entry.name == kChecksumsFileName) {
            scan.hasChecksums = true;
            return true;
        }
        if (entry.name == kDeviceInfoFileName) {
            hasDeviceInfo = true;
            return true;
        }
        // Only the capture's and rig_develop's own names are frame files;
        // rig_develop never opens a file under any other name.
        const FrameFileName parsed = parseFrameFileName(entry.name);
        if (parsed.kind == FrameFileKind::NotAFrameFile) {
            facts.notes.push_back({entry.name, "not a file of the recording: rig_develop does not read it"});
            return true;
        }
        if (parsed.kind == FrameFileKind::Raw) {
            ++facts.rawFiles;
            facts.rawBytes += entry.size;
            if (parsed.sensor >= RawFrameSets::kMaxSensors)
                beyondMasks.push_back(entry.name);
            else
                frameSets.add(parsed.frameNumber, parsed.sensor);
            return true;
        }
        if (parsed.kind == FrameFileKind::Developed)
            ++facts.developed;
        if (parsed.kind == FrameFileKind::Stitched)
            ++facts.stitched;
        if (entry.type == DirectoryEntry::Type::RegularFile) {
            scan.outputFiles.push_back({parsed.frameNumber, parsed.sensor, roleOf(parsed.kind)});
        } else if (entry.type != DirectoryEntry::Type::Directory) {
            facts.damaged.push_back({entry.name, notRegularReason(entry.type)});
        } else {
            // The image is written under a temporary name and renamed to
            // this one, which a directory refuses: rig_develop stops there.
            facts.damaged.push_back({entry.name, notRegularReason(entry.type) +
                                                     "; rig_develop cannot write its image there and stops at "
                                                     "frame set " +
                                                     std::to_string(parsed.frameNumber)});
            scan.firstUnwritable = std::min(scan.firstUnwritable, parsed.frameNumber);
        }
        return true;
    });
    if (!listed) {
        scan = RecordingScan{};
        scan.facts.directory = directory;
        scan.facts.failure = "Cannot read " + printable(directory) + ": " + std::strerror(errno);
        return scan;
    }
    std::sort(facts.leftovers.begin(), facts.leftovers.end());
    if (!readRig(directory, hasDeviceInfo, scan) || !facts.rigKnown) {
        scan.rawFrameSets = RawFrameSets{};
        scan.outputFiles.clear();
        return scan;
    }
    const int sensors = facts.sensors;
    if (beingRecorded)
        addFramesNamedDuringListing(directory, sensors, frameSets, facts);

    // Raw frame files of sensors the rig does not have: rig_develop never
    // opens them.
    for (const std::string& name : beyondMasks)
        facts.notes.push_back({name, "the rig has no sensor " + std::to_string(parseFrameFileName(name).sensor) +
                                         "; rig_develop does not read it"});
    const uint16_t rigBits = rigSensorBits(sensors);
    RawFrameSets ofTheRig;
    frameSets.forEach([&](int64_t frame, uint16_t mask) {
        for (int sensor = sensors; sensor < RawFrameSets::kMaxSensors; ++sensor)
            if ((mask >> sensor) & 1u)
                facts.notes.push_back({rawFrameFileName(frame, sensor), "the rig has no sensor " +
                                                                            std::to_string(sensor) +
                                                                            "; rig_develop does not read it"});
        return true;
    });
    bool beyondRig = false;
    frameSets.forEach([&](int64_t, uint16_t mask) {
        beyondRig = beyondRig || (mask & ~rigBits) != 0;
        return !beyondRig;
    });
    if (beyondRig) {
        frameSets.forEach([&](int64_t frame, uint16_t mask) {
            for (int sensor = 0; sensor < sensors; ++sensor)
                if ((mask >> sensor) & 1u)
                    ofTheRig.add(frame, sensor);
            return true;
        });
        frameSets = std::move(ofTheRig);
    }
    countFrameSets(frameSets, sensors, facts);
    // Frame files in frame order, raw before developed before stitched.
    std::sort(scan.outputFiles.begin(), scan.outputFiles.end(), [](const OutputFile& a, const OutputFile& b) {
        if (a.frameNumber != b.frameNumber)
            return a.frameNumber < b.frameNumber;
        if (a.role != b.role)
            return static_cast<int>(a.role) < static_cast<int>(b.role);
        return a.sensor < b.sensor;
    });
    return scan;
}

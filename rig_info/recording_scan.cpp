#include "recording_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "atomic_file.h"
#include "directory_access.h"
#include "input_file.h"
#include "kyvra.h"
#include "device_info_checks.h"
#include "live_recording.h"
#include "printable_text.h"
#include "recording_layout.h"
#include "recording_timestamps.h"

namespace {

const char kLibraryJudgesNote[] =
    "what only the library judges (its filter and stitching values, a camera matrix of zeros) is left to it: "
    "rig_develop may still stop there";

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
bool readRig(const std::string& directory, const std::vector<DirectoryEntry>& entries, RecordingScan& scan)
{
    RecordingFacts& facts = scan.facts;
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [](const DirectoryEntry& entry) { return entry.name == kDeviceInfoFileName; });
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
int firstMissingSensor(const FrameSetFiles& files)
{
    int missing = 0;
    while (static_cast<size_t>(missing) < files.present.size() && files.present[static_cast<size_t>(missing)])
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
void damageWithoutCompleteFrameSet(const std::map<int64_t, FrameSetFiles>& frameSets, int sensors,
                                   RecordingFacts& facts)
{
    const int64_t first = frameSets.begin()->first;
    bool someSensorNowhere = false;
    for (int sensor = 0; sensor < sensors; ++sensor) {
        const bool anywhere = std::any_of(frameSets.begin(), frameSets.end(), [sensor](const auto& frameSet) {
            return frameSet.second.present[static_cast<size_t>(sensor)];
        });
        if (anywhere)
            continue;
        someSensorNowhere = true;
        facts.damaged.push_back({rawFrameFileName(first, sensor),
                                 "sensor " + std::to_string(sensor) +
                                     " has no raw frame file in any frame set; rig_develop develops nothing"});
    }
    if (someSensorNowhere)
        return;
    const auto one = frameSets.find(1);
    const int missing = one == frameSets.end() ? 0 : firstMissingSensor(one->second);
    facts.damaged.push_back({rawFrameFileName(1, missing),
                             "it is missing from frame set 1 and no frame set is complete; rig_develop develops "
                             "nothing"});
}

// Complete and incomplete frame sets from the raw frame files present.
// rig_develop develops from frame set 1 up to the first incomplete one, so
// every frame number from 1 to the last counts. Incomplete frame sets after
// the last complete one are what a killed capture leaves; without any
// complete one, nothing is developed and that is damage.
void countFrameSets(const std::map<int64_t, FrameSetFiles>& frameSets, int sensors, RecordingFacts& facts)
{
    if (frameSets.empty())
        return;
    facts.firstFrame = frameSets.begin()->first;
    facts.lastFrame = frameSets.rbegin()->first;
    int64_t lastComplete = 0;
    for (const auto& [frame, files] : frameSets)
        if (files.count == sensors)
            lastComplete = frame;
    if (lastComplete == 0)
        damageWithoutCompleteFrameSet(frameSets, sensors, facts);
    int64_t expected = 1;
    for (const auto& [frame, files] : frameSets) {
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
        if (files.count == sensors)
            continue;
        IncompleteFrameSet incomplete{frame, {}, lastComplete > 0 && frame > lastComplete};
        for (int sensor = 0; sensor < sensors; ++sensor)
            if (files.present[static_cast<size_t>(sensor)])
                incomplete.sensorsPresent.push_back(sensor);
        if (!incomplete.atEnd && lastComplete > 0)
            facts.damaged.push_back({rawFrameFileName(frame, firstMissingSensor(files)),
                                     "it is missing from frame set " + std::to_string(frame) +
                                         ", which is incomplete; rig_develop stops there"});
        facts.incomplete.push_back(std::move(incomplete));
    }
}

} // namespace

std::string pathIn(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory == ".")
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

RecordingScan scanRecording(const std::string& directory, bool beingRecorded)
{
    RecordingScan scan;
    RecordingFacts& facts = scan.facts;
    facts.directory = directory;
    std::vector<DirectoryEntry> entries;
    if (!listDirectoryEntries(directory, entries)) {
        facts.failure = "Cannot read " + printable(directory) + ": " + std::strerror(errno);
        return scan;
    }
    if (!readRig(directory, entries, scan))
        return scan;
    const int sensors = facts.rigKnown ? facts.sensors : 0;
    if (beingRecorded && facts.rigKnown)
        addFramesNamedDuringListing(directory, sensors, entries);

    std::map<int64_t, FrameSetFiles>& frameSets = scan.rawFrameSets;
    std::vector<std::pair<FrameFileName, const DirectoryEntry*>> frameFiles;
    for (const DirectoryEntry& entry : entries) {
        std::string head;
        if (temporaryNameHead(entry.name, head)) {
            // The capture's own files being written are no leftovers.
            if (!(beingRecorded && isCaptureOutputName(head)))
                facts.leftovers.push_back(entry.name);
            continue;
        }
        if (entry.name == kTimestampsFileName) {
            scan.hasTimestamps = true;
            continue;
        }
        if (entry.name == kDeviceInfoFileName)
            continue;
        // Only the capture's and rig_develop's own names are frame files;
        // rig_develop never opens a file under any other name.
        const FrameFileName parsed = parseFrameFileName(entry.name);
        if (parsed.kind == FrameFileKind::NotAFrameFile) {
            facts.notes.push_back({entry.name, "not a file of the recording: rig_develop does not read it"});
            continue;
        }
        frameFiles.emplace_back(parsed, &entry);
        if (parsed.kind == FrameFileKind::Developed)
            ++facts.developed;
        if (parsed.kind == FrameFileKind::Stitched)
            ++facts.stitched;
        if (parsed.kind != FrameFileKind::Raw)
            continue;
        ++facts.rawFiles;
        facts.rawBytes += entry.size;
        if (!facts.rigKnown)
            continue;
        if (parsed.sensor >= sensors) {
            facts.notes.push_back({entry.name, "the rig has no sensor " + std::to_string(parsed.sensor) +
                                                   "; rig_develop does not read it"});
            continue;
        }
        FrameSetFiles& files = frameSets[parsed.frameNumber];
        files.present.resize(static_cast<size_t>(sensors));
        files.present[static_cast<size_t>(parsed.sensor)] = true;
        ++files.count;
    }
    countFrameSets(frameSets, sensors, facts);
    std::sort(facts.leftovers.begin(), facts.leftovers.end());

    // Frame files in frame order, raw before developed before stitched.
    std::sort(frameFiles.begin(), frameFiles.end(), [](const auto& a, const auto& b) {
        if (a.first.frameNumber != b.first.frameNumber)
            return a.first.frameNumber < b.first.frameNumber;
        if (a.first.kind != b.first.kind)
            return static_cast<int>(a.first.kind) < static_cast<int>(b.first.kind);
        return a.first.sensor < b.first.sensor;
    });
    for (const auto& [parsed, entry] : frameFiles) {
        const bool raw = parsed.kind == FrameFileKind::Raw;
        if (!raw && entry->type != DirectoryEntry::Type::RegularFile) {
            if (entry->type != DirectoryEntry::Type::Directory) {
                facts.damaged.push_back({entry->name, notRegularReason(entry->type)});
                continue;
            }
            // The image is written under a temporary name and renamed to
            // this one, which a directory refuses: rig_develop stops there.
            facts.damaged.push_back({entry->name, notRegularReason(entry->type) +
                                                      "; rig_develop cannot write its image there and stops at "
                                                      "frame set " +
                                                      std::to_string(parsed.frameNumber)});
            scan.firstUnwritable = std::min(scan.firstUnwritable, parsed.frameNumber);
            continue;
        }
        // Whatever stands under a raw frame's name, the reader judges it.
        if (!facts.rigKnown || (raw && parsed.sensor >= sensors))
            continue;
        const FrameFileRole role = parsed.kind == FrameFileKind::Raw         ? FrameFileRole::Raw
                                   : parsed.kind == FrameFileKind::Developed ? FrameFileRole::Developed
                                                                             : FrameFileRole::Stitched;
        scan.frameFiles.push_back({entry->name, pathIn(directory, entry->name), role, parsed.frameNumber});
    }
    return scan;
}

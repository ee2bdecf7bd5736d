#include "recording_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "atomic_file.h"
#include "directory_access.h"
#include "input_file.h"
#include "kyvra.h"
#include "printable_text.h"
#include "recording_layout.h"
#include "recording_timestamps.h"

namespace {

// device_info is a few kilobytes; anything far larger is no rig description.
constexpr size_t kMaxDeviceInfoBytes = 1 << 20;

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

// Reads the rig from device_info; false (with the failure set) when the
// directory is no recording or device_info cannot be read at all.
bool readRig(const std::string& directory, const std::vector<DirectoryEntry>& entries, RecordingFacts& facts)
{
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
    std::istringstream text(std::string(file.bytes.begin(), file.bytes.end()));
    DeviceInfoHeader header;
    readDeviceInfoHeader(text, header);
    facts.model = header.model;
    facts.secondId = header.secondId;
    facts.colour = header.color != 0;
    facts.sensors = header.sensorCount;
    facts.width = header.sensorWidth;
    facts.height = header.sensorHeight;
    if (!header.complete) {
        facts.damaged.push_back({kDeviceInfoFileName, header.unreadableToken.empty()
                                                          ? "it ends before the sensors' size and settings"
                                                          : "\"" + printable(header.unreadableToken) + "\" is no value of it"});
        return true;
    }
    if (header.sensorCount < 1 || header.sensorCount > KYVRA_MAX_SENSORS) {
        facts.damaged.push_back({kDeviceInfoFileName, "it gives " + std::to_string(header.sensorCount) +
                                                          " sensors; a rig has 1 to " +
                                                          std::to_string(KYVRA_MAX_SENSORS)});
        return true;
    }
    if (header.sensorWidth < 1 || header.sensorHeight < 1) {
        facts.damaged.push_back({kDeviceInfoFileName, "it gives the sensor size " + std::to_string(header.sensorWidth) +
                                                          " x " + std::to_string(header.sensorHeight)});
        return true;
    }
    facts.rigKnown = true;
    return true;
}

struct FrameSetFiles {
    std::vector<bool> present; // by sensor
    int count = 0;
};

// Complete and incomplete frame sets from the raw frame files present.
// rig_develop develops from frame set 1 up to the first incomplete one, so
// every frame number from 1 to the last counts.
void countFrameSets(const std::map<long long, FrameSetFiles>& frameSets, int sensors, RecordingFacts& facts)
{
    if (frameSets.empty())
        return;
    facts.firstFrame = frameSets.begin()->first;
    facts.lastFrame = frameSets.rbegin()->first;
    long long lastComplete = 0;
    for (const auto& [frame, files] : frameSets)
        if (files.count == sensors)
            lastComplete = frame;
    long long expected = 1;
    for (const auto& [frame, files] : frameSets) {
        if (frame > expected) {
            // Frame numbers with no raw frame file at all.
            const std::string first = rawFrameFileName(static_cast<int>(expected), 0);
            if (expected < lastComplete) {
                const std::string range = frame - 1 == expected ? "frame set " + std::to_string(expected)
                                                                  : "frame sets " + std::to_string(expected) +
                                                                        " to " + std::to_string(frame - 1);
                facts.damaged.push_back({first, range + " has no raw frame file; rig_develop stops there"});
            } else {
                facts.incomplete.push_back({expected, {}, true});
            }
        }
        expected = frame + 1;
        if (files.count == sensors) {
            ++facts.completeFrameSets;
            continue;
        }
        IncompleteFrameSet incomplete{frame, {}, frame > lastComplete};
        for (int sensor = 0; sensor < sensors; ++sensor)
            if (files.present[static_cast<size_t>(sensor)])
                incomplete.sensorsPresent.push_back(sensor);
        if (!incomplete.atEnd) {
            int missing = 0;
            while (files.present[static_cast<size_t>(missing)])
                ++missing;
            facts.damaged.push_back({rawFrameFileName(static_cast<int>(frame), missing),
                                     "it is missing from frame set " + std::to_string(frame) +
                                         ", which is incomplete; rig_develop stops there"});
        }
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

RecordingScan scanRecording(const std::string& directory)
{
    RecordingScan scan;
    RecordingFacts& facts = scan.facts;
    facts.directory = directory;
    std::vector<DirectoryEntry> entries;
    if (!listDirectoryEntries(directory, entries)) {
        facts.failure = "Cannot read " + printable(directory) + ": " + std::strerror(errno);
        return scan;
    }
    if (!readRig(directory, entries, facts))
        return scan;
    const int sensors = facts.rigKnown ? facts.sensors : 0;

    std::map<long long, FrameSetFiles> frameSets;
    std::vector<std::pair<FrameFileName, const DirectoryEntry*>> frameFiles;
    for (const DirectoryEntry& entry : entries) {
        std::string head;
        if (temporaryNameHead(entry.name, head)) {
            facts.leftovers.push_back(entry.name);
            continue;
        }
        if (entry.name == kTimestampsFileName) {
            scan.hasTimestamps = true;
            continue;
        }
        const FrameFileName parsed = parseFrameFileName(entry.name);
        if (parsed.kind == FrameFileKind::NotAFrameFile)
            continue;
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
        if (entry->type != DirectoryEntry::Type::RegularFile) {
            facts.damaged.push_back({entry->name, notRegularReason(entry->type)});
            continue;
        }
        if (!facts.rigKnown || (parsed.kind == FrameFileKind::Raw && parsed.sensor >= sensors))
            continue;
        const FrameFileRole role = parsed.kind == FrameFileKind::Raw         ? FrameFileRole::Raw
                                   : parsed.kind == FrameFileKind::Developed ? FrameFileRole::Developed
                                                                             : FrameFileRole::Stitched;
        scan.frameFiles.push_back({entry->name, pathIn(directory, entry->name), role});
    }
    return scan;
}

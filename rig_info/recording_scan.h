// The summary's look at a recording directory, from its listing and
// device_info: the rig, which frame sets are complete, the files, and every
// frame file that is not a regular file. The regular frame files are handed
// back for a look at their headers or a check of every byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame_file_check.h"
#include "recording_facts.h"

// The raw frame files of one frame set that are there, by sensor.
struct FrameSetFiles {
    std::vector<bool> present;
    int count = 0;
};

struct RecordingScan {
    RecordingFacts facts;
    // The raw frame files in the capture's names, of the rig's sensors, by
    // frame number: what rig_develop looks for.
    std::map<int64_t, FrameSetFiles> rawFrameSets;
    // device_info stops rig_develop before its first frame set.
    bool developmentStops = false;
    std::vector<FrameFileTarget> frameFiles; // regular files, in frame and sensor order
    bool hasTimestamps = false;              // something is under timestamps.csv
};

// A name inside the directory.
std::string pathIn(const std::string& directory, const std::string& name);

// beingRecorded: a capture holds the directory. The raw frame files it named
// while the listing ran are then added, and its temporary files are no
// leftovers.
RecordingScan scanRecording(const std::string& directory, bool beingRecorded = false);

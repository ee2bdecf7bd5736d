// The summary's look at a recording directory, from its listing and
// device_info: the rig, which frame sets are complete, the files, and every
// developed image or panorama that is not a regular file. The raw frame
// files (whatever stands under their names: the reader judges them) and the
// regular developed images and panoramas are handed back for a look at
// their headers or a check of every byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame_file_verdicts.h"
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
    std::vector<FrameFileTarget> frameFiles; // in frame and sensor order
    // The first frame set whose developed image or panorama rig_develop
    // cannot write (a directory stands under its name): it stops there.
    int64_t firstUnwritable = INT64_MAX;
    bool hasTimestamps = false;              // something is under timestamps.csv
};

// A name inside the directory.
std::string pathIn(const std::string& directory, const std::string& name);

// beingRecorded: a capture holds the directory. The raw frame files it named
// while the listing ran are then added, and its temporary files are no
// leftovers.
RecordingScan scanRecording(const std::string& directory, bool beingRecorded = false);

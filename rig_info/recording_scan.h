// The summary's look at a recording directory, from its listing and
// device_info: the rig, which frame sets are complete, the files, and every
// frame file that is not a regular file. The regular frame files are handed
// back for a look at their headers or a check of every byte.
#pragma once

#include <string>
#include <vector>

#include "frame_file_check.h"
#include "recording_facts.h"

struct RecordingScan {
    RecordingFacts facts;
    std::vector<FrameFileTarget> frameFiles; // regular files, in frame and sensor order
    bool hasTimestamps = false;              // something is under timestamps.csv
};

// A name inside the directory.
std::string pathIn(const std::string& directory, const std::string& name);

// beingRecorded: a capture holds the directory. The raw frame files it named
// while the listing ran are then added, and its temporary files are no
// leftovers.
RecordingScan scanRecording(const std::string& directory, bool beingRecorded = false);

// The summary's look at a recording directory, from its listing and
// device_info: the rig, which frame sets are complete, the files, and every
// developed image or panorama that is not a regular file. The raw frame
// files (whatever stands under their names: the reader judges them) and the
// regular developed images and panoramas are handed back for a look at
// their headers or a check of every byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_file_verdicts.h"
#include "raw_frame_sets.h"
#include "recording_facts.h"

// A developed image or panorama that is a regular file, by its name's parts.
struct OutputFile {
    int64_t frameNumber = 0;
    int sensor = 0; // of a developed image
    FrameFileRole role = FrameFileRole::Developed;
};

struct RecordingScan {
    RecordingFacts facts;
    // The raw frame files in the capture's names, of the rig's sensors (of
    // every sensor a mask holds until the rig is known): what rig_develop
    // looks for. Whatever stands under such a name, the reader judges it.
    RawFrameSets rawFrameSets;
    // device_info stops rig_develop before its first frame set.
    bool developmentStops = false;
    // Developed images and panoramas that are regular files, for a look at
    // their headers or a check of every byte.
    std::vector<OutputFile> outputFiles;
    // The first frame set whose developed image or panorama rig_develop
    // cannot write (a directory stands under its name): it stops there.
    int64_t firstUnwritable = INT64_MAX;
    bool hasTimestamps = false; // something is under timestamps.csv
    bool hasChecksums = false;  // something is under checksums.xxh128
};

// A name inside the directory.
std::string pathIn(const std::string& directory, const std::string& name);

// The frame files to judge, as targets: the raw frame file of `sensor` in
// frame set `frame`, and a developed image or panorama.
FrameFileTarget rawFrameTarget(const std::string& directory, int64_t frame, int sensor);
FrameFileTarget outputTarget(const std::string& directory, const OutputFile& file);

// Every frame file to judge, in frame order (raw frame files of the rig's
// sensors, then the frame sets' developed images and panoramas), as
// visit(target); and how many there are.
void forEachFrameFile(const RecordingScan& scan, const std::function<void(const FrameFileTarget&)>& visit);
size_t frameFileCount(const RecordingScan& scan);

// The sensors of the rig as bits of a frame set's mask.
uint16_t rigSensorBits(int sensors);

// beingRecorded: a capture holds the directory. The raw frame files it named
// while the listing ran are then added, and its temporary files are no
// leftovers.
RecordingScan scanRecording(const std::string& directory, bool beingRecorded = false);

// A recording that a capture is still writing while rig_info looks into it.
//
// The capture holds the lock of its directory for its whole run; rig_info
// only tests it, so a capture that starts at that moment is never refused.
//
// The capture gives each raw frame file its final name once the file is
// whole, one after the other in frame and sensor order, and appends the
// file's line to timestamps.csv after that. A directory listing is no
// snapshot: a name given while the listing runs may be left out of it even
// though a later one is in. Such a file is no damage; it is found by its
// name afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_frame_sets.h"
#include "recording_facts.h"

// True when a capture holds the lock of directory now.
bool captureHoldsDirectory(const std::string& directory);

// Adds to frameSets (from a listing of directory taken while a capture
// wrote it) the raw frame files that the listing left out because they got
// their names while it ran, counting them among facts' raw frame files. From the newest raw frame file listed back towards
// frame set 1, each raw frame name of the rig's sensors that the listing
// lacks is looked up; since names are given in order, every file before one
// that is there was there too, so the first that is still missing is really
// missing and ends the search. Costs one look per file left out, plus one.
void addFramesNamedDuringListing(const std::string& directory, int sensors, RawFrameSets& frameSets,
                                 RecordingFacts& facts);

// The newest frame set that the listing shows finished: the last one before
// the incomplete frame sets at the end (which may still be being written);
// INT64_MAX when there is no raw frame file at all.
int64_t lastFinishedFrame(const RecordingFacts& facts);

// Leaves out of facts.damaged what only the frame sets still being written
// show: the raw frame files of the incomplete frame sets after the last
// complete one. Called only while a capture holds the directory.
void leaveOutFrameSetsInFlight(RecordingFacts& facts);

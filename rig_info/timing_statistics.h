// The time facts of a recording from its time stamps: when it started, how
// long it ran and at what rate, the intervals between frame sets, the frame
// sets missed (learned from the recorded index as the capture learns them)
// and how far apart the sensors' time stamps lie within each frame set.
#pragma once

#include <vector>

#include "recording_facts.h"
#include "recording_timestamps.h"

// stamps: the complete lines of timestamps.csv, in any order. Remarks about
// the file itself (time going back, lines missing) go to notes.
RecordingTiming timingOf(const std::vector<FrameTimestamp>& stamps, int sensors, std::vector<FileRemark>& notes);

// The median of values, which must not be empty; values is reordered.
double medianOf(std::vector<double>& values);

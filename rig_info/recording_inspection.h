// One recording directory looked into: the summary from the listing, the
// headers and the time stamps, or with everyByte also every byte of every
// frame file.
#pragma once

#include <string>

#include "recording_facts.h"

struct InspectionOptions {
    bool everyByte = false;    // --check
    bool showProgress = false; // of the check, on standard error
    bool timingSeries = false; // each frame set's interval and spread, for --plot
};

RecordingFacts inspectRecording(const std::string& directory, const InspectionOptions& options);

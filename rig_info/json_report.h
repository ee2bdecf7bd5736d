// --json: the facts of each recording as one JSON object, for scripts. Keys
// are in snake case; a value that is unknown is null, never NaN.
#pragma once

#include <string>
#include <vector>

#include "recording_facts.h"

// One object for one directory, an array of objects for several; the text
// ends with a line feed.
std::string jsonReport(const std::vector<RecordingFacts>& recordings, bool severalDirectories);

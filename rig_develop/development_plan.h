// How far the recording in the working directory goes and how much of it an
// earlier run developed, from its listing alone: no raw frame file is opened
// and no pixel read.
#pragma once

#include <cstdint>

struct DevelopmentPlan {
    // Frame sets 1 to frameSets each have a file under every sensor's raw
    // frame name: what rig_develop develops before the first frame set with a
    // missing raw frame file ends the recording.
    int64_t frameSets = 0;
    // Of those, frame sets 1 to developed each have every developed image and
    // the panorama under its final name as a regular file. The file layer
    // gives an output its final name only once it is whole, so these are
    // whole.
    int64_t developed = 0;
};

// The plan of a rig of sensorCount sensors (1 to KYVRA_MAX_SENSORS). False
// with errno telling why when the working directory cannot be listed.
bool planDevelopment(int sensorCount, DevelopmentPlan& plan);

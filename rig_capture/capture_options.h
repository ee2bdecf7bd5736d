// rig_capture's command line: [--preview[=[ADDRESS:]PORT]] [DEVICE_INDEX]
#pragma once

#include <optional>
#include <string>

#include "preview_address.h"

struct CaptureOptions {
    // Read as atoi reads it: "abc" is 0, and a negative one is refused when
    // the rigs are counted.
    int deviceIndex = 0;
    std::optional<PreviewAddress> preview; // none without --preview
};

// The options, or the usage error's line in `error`.
std::optional<CaptureOptions> parseCaptureOptions(int argc, char** argv, std::string& error);

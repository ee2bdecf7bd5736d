// rig_capture's command line: [--preview[=[ADDRESS:]PORT]] [DEVICE_INDEX]
#pragma once

#include <optional>
#include <string>

#include "base/command_line.h"
#include "preview/preview_address.h"
#include "base/program_help.h"

// Exit status of a usage error, and of every other start that cannot go on.
constexpr int kCaptureUsageStatus = 1;

struct CaptureOptions {
    // Read as atoi reads it: "abc" is 0, and a negative one is refused when
    // the rigs are counted.
    int deviceIndex = 0;
    std::optional<PreviewAddress> preview; // none without --preview
};

// What the command line may hold.
ProgramArguments captureArguments();

// The options of a command line that startProgram took, or the usage
// error's line in `error` (a value that is wrong).
std::optional<CaptureOptions> captureOptions(const CommandLine& line, std::string& error);

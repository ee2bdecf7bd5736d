// rig_capture's command line: [--preview[=[ADDRESS:]PORT]] [--duration=SECONDS]
// [--frame-sets=N] [--min-free=SIZE] [DEVICE_INDEX]
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_line.h"
#include "preview/preview_address.h"
#include "base/program_help.h"

// Exit status of a usage error, and of every other start that cannot go on.
constexpr int kCaptureUsageStatus = 1;

constexpr uint64_t kDefaultMinFreeBytes = uint64_t{1} << 30;

struct CaptureOptions {
    // Read as atoi reads it: "abc" is 0, and a negative one is refused when
    // the rigs are counted.
    int deviceIndex = 0;
    std::optional<PreviewAddress> preview; // none without --preview
    std::optional<double> durationSeconds;  // above 0
    std::optional<int64_t> frameSets;       // from 1
    // The free space the capture leaves on its disk; 0 for no limit.
    uint64_t minFreeBytes = kDefaultMinFreeBytes;
};

// What the command line may hold.
ProgramArguments captureArguments();

// The options of a command line that startProgram took, or the usage
// error's line in `error` (a value that is wrong).
std::optional<CaptureOptions> captureOptions(const CommandLine& line, std::string& error);

// A size in bytes: digits, or digits and one of K, M, G, T (either case),
// powers of 1024; nothing for anything else or more than 64 bits hold.
std::optional<uint64_t> parseByteSize(const std::string& text);

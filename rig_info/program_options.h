// rig_info's command line: [--check] [--json] [--plot FILE.png] [DIRECTORY...]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/program_help.h"

// Exit status of a usage error.
constexpr int kExitUsage = 2;

struct ProgramOptions {
    bool check = false;
    bool json = false;
    std::optional<std::string> plot;
    std::vector<std::string> directories; // the working directory when none is given
};

// What the command line may hold.
ProgramArguments rigInfoArguments();

// The options of a command line that startProgram took, or the usage
// error's line in `error` (a plot name that is no PNG name).
std::optional<ProgramOptions> programOptions(const CommandLine& line, std::string& error);

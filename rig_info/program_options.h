// rig_info's command line: [--check] [--json] [--plot FILE.png] [DIRECTORY...]
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    bool check = false;
    bool json = false;
    std::optional<std::string> plot;
    std::vector<std::string> directories; // the working directory when none is given
};

// The options, or the usage error's line in `error`.
std::optional<ProgramOptions> parseOptions(int argc, char** argv, std::string& error);

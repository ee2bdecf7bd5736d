#include "capture_options.h"

#include <cstdlib>

#include "command_line.h"

std::optional<CaptureOptions> parseCaptureOptions(int argc, char** argv, std::string& error)
{
    const std::vector<OptionSpec> specs = {{"preview", OptionSpec::Value::Optional}};
    // "-1" is a device index, never an option.
    const std::optional<CommandLine> line = parseCommandLine(argc, argv, specs, SingleDash::IsOperand, error);
    if (!line)
        return std::nullopt;
    CaptureOptions options;
    if (!line->operands.empty())
        options.deviceIndex = std::atoi(line->operands.front().c_str());
    if (const std::optional<std::optional<std::string>> preview = line->last("preview")) {
        options.preview = parsePreviewAddress(*preview, error);
        if (!options.preview)
            return std::nullopt;
    }
    return options;
}

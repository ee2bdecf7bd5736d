#include "capture_options.h"

ProgramArguments captureArguments()
{
    // "-1" is a device index, never an option.
    return deviceIndexArguments(kCaptureUsageStatus, {{"preview", OptionSpec::Value::Optional}});
}

std::optional<CaptureOptions> captureOptions(const CommandLine& line, std::string& error)
{
    CaptureOptions options;
    options.deviceIndex = deviceIndexOf(line);
    if (const std::optional<std::optional<std::string>> preview = line.last("preview")) {
        options.preview = parsePreviewAddress(*preview, error);
        if (!options.preview)
            return std::nullopt;
    }
    return options;
}

/*
 * Declares the arguments rig_info accepts and turns the parsed command line into ProgramOptions,
 * so that a plot name of the wrong kind ends the run before a recording is looked into.
 */
#include "program_options.h"

#include <cstddef>

#include "files/atomic_file.h"
#include "base/printable_text.h"

ProgramArguments rigInfoArguments()
{
    return ProgramArguments{{
                                {"check", OptionSpec::Value::None},
                                {"json", OptionSpec::Value::None},
                                {"plot", OptionSpec::Value::Required, "--plot needs a file name (FILE.png)"},
                            },
                            SingleDash::IsOption,
                            static_cast<size_t>(-1), // any number of directories
                            kExitUsage};
}

std::optional<ProgramOptions> programOptions(const CommandLine& line, std::string& error)
{
    ProgramOptions options;
    options.check = line.has("check");
    options.json = line.has("json");
    // The outer optional is empty when there is no --plot; the inner one holds the option's value.
    if (const std::optional<std::optional<std::string>> plot = line.last("plot")) {
        const std::string name = plot->value_or("");
        if (fileNameExtension(name) != ".png") {
            error = "--plot makes a PNG image: its name must end in .png, not \"" + printable(name) + "\"";
            return std::nullopt;
        }
        options.plot = name;
    }
    options.directories = line.operands;
    // The list is therefore never empty, which writePlot needs: it takes the first recording
    // without asking whether there is one.
    if (options.directories.empty())
        options.directories.push_back(".");
    return options;
}

#include "program_options.h"

#include "atomic_file.h"
#include "command_line.h"
#include "printable_text.h"

std::optional<ProgramOptions> parseOptions(int argc, char** argv, std::string& error)
{
    const std::vector<OptionSpec> specs = {
        {"check", OptionSpec::Value::None},
        {"json", OptionSpec::Value::None},
        {"plot", OptionSpec::Value::Required},
    };
    const std::optional<CommandLine> line = parseCommandLine(argc, argv, specs, SingleDash::IsOption, error);
    if (!line) {
        if (error == "--plot needs a value")
            error = "--plot needs a file name (FILE.png)";
        return std::nullopt;
    }
    ProgramOptions options;
    options.check = line->has("check");
    options.json = line->has("json");
    if (const std::optional<std::optional<std::string>> plot = line->last("plot")) {
        const std::string name = plot->value_or("");
        if (fileNameExtension(name) != ".png") {
            error = "--plot makes a PNG image: its name must end in .png, not \"" + printable(name) + "\"";
            return std::nullopt;
        }
        options.plot = name;
    }
    options.directories = line->operands;
    if (options.directories.empty())
        options.directories.push_back(".");
    return options;
}

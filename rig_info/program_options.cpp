#include "program_options.h"

#include "atomic_file.h"
#include "printable_text.h"

std::optional<ProgramOptions> parseOptions(int argc, char** argv, std::string& error)
{
    ProgramOptions options;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument.empty() || argument[0] != '-' || argument == "-") {
            options.directories.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--plot" || argument.rfind("--plot=", 0) == 0) {
            std::string name;
            if (argument == "--plot") {
                if (i + 1 == argc) {
                    error = "--plot needs a file name (FILE.png)";
                    return std::nullopt;
                }
                name = argv[++i];
            } else {
                name = argument.substr(7);
            }
            if (fileNameExtension(name) != ".png") {
                error = "--plot makes a PNG image: its name must end in .png, not \"" + printable(name) + "\"";
                return std::nullopt;
            }
            options.plot = name;
        } else {
            error = "Unknown option " + printable(argument);
            return std::nullopt;
        }
    }
    if (options.directories.empty())
        options.directories.push_back(".");
    return options;
}

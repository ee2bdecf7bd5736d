#include "base/program_help.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/library_identity.h"
#include "base/messages.h"
#include "base/printable_text.h"
#include "base/standard_streams.h"

const char kDeviceIndexArgument[] =
    "  DEVICE_INDEX      position of the rig in libmorvex's list, read as atoi\n"
    "                    reads it (0 when absent or not a number); a negative\n"
    "                    one (-1) is an index too, refused as out of range\n";

const char kNoFiles[] = "Reads and writes no file.\n";

// How another libmorvex takes the stand-in's place, and where the stand-in's
// settings are described: the end of every environment text of a program
// that loads the library.
#define RIG_LIBRARY_ENVIRONMENT \
    "  LD_LIBRARY_PATH   a directory holding another libmorvex.so, such as the\n" \
    "                    rig maker's, which then takes the stand-in's place\n" \
    "The MORVEX_SIM_* settings belong to the stand-in libmorvex; stand-in.md in\n" \
    "the documentation (/usr/share/doc/rig-tools) describes each.\n"

// The stand-in's settings that shape what a device delivers.
#define RIG_DEVICE_SETTINGS \
    "  MORVEX_SIM_RIGS   the stand-in's rigs: built-in models, rig files or\n" \
    "                    recordings played back\n" \
    "  MORVEX_SIM_FPS    its frame sets per second\n" \
    "  MORVEX_SIM_INDEX  how it numbers frame sets\n" \
    "  MORVEX_SIM_DROP   frame sets it loses\n" \
    "  MORVEX_SIM_PHOTOMETRY\n" \
    "                    each simulated sensor's gain, vignetting and noise\n" \
    "  MORVEX_SIM_FAIL   faults it injects\n" \
    "  MORVEX_SIM_TRACE  the file it appends its call trace to\n"

const char kDeviceEnvironment[] = RIG_DEVICE_SETTINGS RIG_LIBRARY_ENVIRONMENT;

const char kCaptureEnvironment[] =
    "  RIG_CAPTURE_QUEUE_MB\n"
    "                    megabytes of frame sets that may wait to be written\n"
    "                    (256 when unset)\n"
    "  RIG_PREVIEW_MB    megabytes of address space the preview's process may\n"
    "                    take, 64 to 1048576 (512 when unset)\n"
    RIG_DEVICE_SETTINGS RIG_LIBRARY_ENVIRONMENT;

const char kModuleEnvironment[] =
    "  MORVEX_SIM_FAIL   faults the stand-in injects\n"
    "  MORVEX_SIM_TRACE  the file it appends its call trace to\n"
    RIG_LIBRARY_ENVIRONMENT;

namespace {

// What every program's help says the same way.
constexpr char kOptions[] =
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and the libmorvex in use, and exit\n"
    "Either is answered wherever it stands, before anything else is judged\n"
    "and without touching a device, a module or a file; the other arguments\n"
    "are then ignored. Any other argument that starts with - and is no option\n"
    "of the program is a usage error, and so is an argument more than the\n"
    "program takes: one line names it, nothing is opened or written. Long\n"
    "options may be abbreviated; -- ends the options, so that an argument\n"
    "after it is taken as it is (a file name that starts with -).\n";

void printHelp(const ProgramHelp& help)
{
    std::printf("Usage: %s%s%s\n", help.name, *help.arguments ? " " : "", help.arguments);
    std::printf("%s\n", help.description);
    // Exit status before Options: help2man starts a manual page's section
    // at "Options:", "Files:", "Environment:" and "Examples:", and keeps the
    // other headings as subsections of the description.
    std::printf("Arguments:\n%s\n", help.argumentList);
    std::printf("Exit status:\n%s\n", help.exitStatus);
    std::printf("%s\n", kOptions);
    std::printf("Files:\n%s\n", help.files);
    std::printf("Environment:\n%s\n", help.environment);
    std::printf("Examples:\n%s", help.example);
}

void printVersion(const ProgramHelp& help)
{
    std::printf("%s (rig tools) %s\n", help.name, RIG_TOOLS_VERSION);
    // The library's path is a file name like any other.
    std::printf("libmorvex: %s\n", printable(loadedLibmorvex()).c_str());
}

enum class Asked { Nothing, Help, Version };

// The first --help, -h or --version before "--", skipping the values of
// options that take the next argument, as getopt_long would read them.
Asked askedForHelpOrVersion(int argc, char** argv, const std::vector<OptionSpec>& specs)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "-h")
            return Asked::Help;
        if (takesNextArgument(argument, specs)) {
            ++i;
            continue;
        }
        const OptionSpec* option = namedOption(argument, specs);
        if (option == nullptr || argument.find('=') != std::string::npos)
            continue; // --help=x is misused, and said so by the parse
        if (std::strcmp(option->name, "help") == 0)
            return Asked::Help;
        if (std::strcmp(option->name, "version") == 0)
            return Asked::Version;
    }
    return Asked::Nothing;
}

} // namespace

void printUsageError(const ProgramHelp& help, const std::string& problem)
{
    printMessage(problem + " (" + help.name + " --help tells the usage)");
}

ProgramArguments deviceIndexArguments(int usageStatus, std::vector<OptionSpec> options)
{
    return ProgramArguments{std::move(options), SingleDash::NumberIsOperand, 1, usageStatus};
}

int deviceIndexOf(const CommandLine& line)
{
    return line.operands.empty() ? 0 : std::atoi(line.operands.front().c_str());
}

ProgramStart startProgram(int argc, char** argv, const ProgramHelp& help, const ProgramArguments& arguments)
{
    std::vector<OptionSpec> specs = arguments.options;
    specs.push_back({"help", OptionSpec::Value::None});
    specs.push_back({"version", OptionSpec::Value::None});

    ProgramStart start;
    const Asked asked = askedForHelpOrVersion(argc, argv, specs);
    if (asked != Asked::Nothing) {
        if (asked == Asked::Help)
            printHelp(help);
        else
            printVersion(help);
        // A standard output closed at the start is /dev/null now: the help
        // went nowhere, which is a failure as much as a write that failed.
        const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && !standardStreamWasClosed(1);
        start.exitStatus = written ? 0 : 1;
        return start;
    }

    std::string error;
    std::optional<CommandLine> line = parseCommandLine(argc, argv, specs, arguments.singleDash, error);
    if (line && line->operands.size() > arguments.maxOperands)
        error = "Extra argument \"" + printable(line->operands[arguments.maxOperands]) + "\"";
    if (!error.empty()) {
        printUsageError(help, error);
        start.exitStatus = arguments.usageStatus;
        return start;
    }
    start.line = std::move(*line);
    return start;
}

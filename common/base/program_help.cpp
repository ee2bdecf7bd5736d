#include "program_help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "library_identity.h"
#include "printable_text.h"
#include "standard_streams.h"

const char kDeviceIndexArgument[] =
    "  DEVICE_INDEX      position of the rig in libmorvex's list, read as atoi\n"
    "                    reads it (0 when absent or not a number)\n";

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
    "Given as the first argument, either is answered without touching a\n"
    "device, a module or a file; any argument after it is ignored.\n";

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

bool is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

} // namespace

std::optional<int> answerHelpOrVersion(int argc, char** argv, const ProgramHelp& help)
{
    if (argc < 2)
        return std::nullopt;
    const char* first = argv[1];
    if (is(first, "--help") || is(first, "-h"))
        printHelp(help);
    else if (is(first, "--version"))
        printVersion(help);
    else
        return std::nullopt;
    // A standard output closed at the start is /dev/null now: the help went
    // nowhere, which is a failure as much as a write that failed.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && !standardStreamWasClosed(1);
    return written ? 0 : 1;
}

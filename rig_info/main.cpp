// rig_info: looks into recordings before they are trusted, from their files
// alone: the rig, the frame sets, the time, the frame sets missed and where,
// the sensors' spread, the files and their health. --check reads every byte,
// --json serves scripts, --plot draws the timing. It reads only: nothing is
// ever written into a recording.
//
// Exit status: 0 every recording is whole; 1 a directory is not a recording
// or cannot be read (the others are still reported; 1 wins over a plot not
// written and over damage); 2 a usage error; 3 an output cannot be written:
// the report (which is the program's result, so this wins over every other
// status) or the plot; 4 damage was found; 5 out of memory or a thread could
// not be started. A recording that a capture is still writing is judged by
// the frame sets the capture has finished.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/image_file_writer.h"
#include "json_report.h"
#include "base/messages.h"
#include "files/opencv_setup.h"
#include "base/printable_text.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "program_options.h"
#include "recording_inspection.h"
#include "base/result_output.h"
#include "text_report.h"
#include "timing_plot.h"

namespace {

constexpr int kExitWhole = 0;
constexpr int kExitNotARecording = 1;
constexpr int kExitOutputFailed = 3; // the report or the plot
constexpr int kExitDamaged = 4;

// Draws the first recording's timing; false after the line that says why
// when there is none or the file cannot be written.
bool writePlot(const std::string& name, const std::vector<RecordingFacts>& recordings)
{
    const RecordingFacts& first = recordings.front();
    if (!first.isRecording() || !first.rigKnown) {
        printMessage("No plot written: " + printable(first.directory) + " is not a recording that can be read");
        return false;
    }
    if (!writeImageFile(name, drawTimingPlot(first))) {
        printMessage("Cannot write the plot " + printable(name) + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

int runRigInfo(int argc, char** argv)
{
    prepareOpenCv();
    // 1. --help and --version come first, then the command line.
    const ProgramStart start = startProgram(argc, argv, kProgramHelp, rigInfoArguments());
    if (start.exitStatus)
        return *start.exitStatus;

    // 2. The plot's name.
    std::string usageError;
    const std::optional<ProgramOptions> options = programOptions(start.line, usageError);
    if (!options) {
        printUsageError(kProgramHelp, usageError);
        return kExitUsage;
    }

    // 3. Each directory in turn; one that is no recording is said at once.
    InspectionOptions inspection;
    inspection.everyByte = options->check;
    inspection.showProgress = options->check && ::isatty(STDERR_FILENO) == 1;
    inspection.timingSeries = options->plot.has_value();
    std::vector<RecordingFacts> recordings;
    for (const std::string& directory : options->directories) {
        setProgramActivity(options->check ? "checking a recording" : "looking into a recording");
        recordings.push_back(inspectRecording(directory, inspection));
        if (!recordings.back().isRecording())
            printMessage(recordings.back().failure);
    }

    // 4. The reports: text for people, or JSON. They are the program's
    // result: one that cannot be written (standard output closed, a full
    // disk, a reader gone) ends the program with its line.
    bool printed = true;
    if (options->json) {
        printed = printResultText(jsonReport(recordings, options->directories.size() > 1));
    } else {
        for (size_t i = 0; i < recordings.size() && printed; ++i)
            if (recordings[i].isRecording())
                printed = printResultText((i == 0 ? "" : "\n") + textReport(recordings[i]));
    }
    if (!printed) {
        reportResultOutputFailure();
        return kExitOutputFailed;
    }

    // 5. The plot.
    const bool plotWritten = !options->plot || writePlot(*options->plot, recordings);

    // 6. The exit status: a directory that is no recording wins over a plot
    // that was not written, which wins over damage.
    bool allRecordings = true;
    bool allWhole = true;
    for (const RecordingFacts& facts : recordings) {
        allRecordings = allRecordings && facts.isRecording();
        allWhole = allWhole && facts.whole();
    }
    if (!allRecordings)
        return kExitNotARecording;
    if (!plotWritten)
        return kExitOutputFailed;
    return allWhole ? kExitWhole : kExitDamaged;
}

} // namespace

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, runRigInfo, "starting rig_info");
}

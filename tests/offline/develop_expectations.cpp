/*
 * Runs the develop program for the tests and predicts what it says and writes. A plain run goes
 * through one launcher call, while the signal variant holds on to the running process so that it
 * can act in the middle of the output. The expected lines and the file checks build their names
 * with the same layout functions, so a changed naming scheme reaches both together.
 */
#include "develop_expectations.h"

#include <algorithm>

#include "recording/recording_layout.h"

namespace fs = std::filesystem;

ProgramEnd runDevelop(const fs::path& dir, const Launch& options)
{
    return runDevelopWith(dir, {}, options);
}

ProgramEnd runDevelopWith(const fs::path& dir, const std::vector<std::string>& args, const Launch& options)
{
    return runProgram(RIG_DEVELOP_PROGRAM, args, dir, options);
}

ProgramEnd developUntilSignal(const fs::path& dir, int signal, int frame)
{
    Launch launch;
    launch.program = RIG_DEVELOP_PROGRAM;
    launch.workingDirectory = dir;
    RunningProgram program(launch);
    // The newline ends the match: without it, waiting for frame 1 would also accept "Processing
    // frame 10".
    if (program.waitForErr("Processing frame " + std::to_string(frame) + "\n"))
        program.sendSignal(signal);
    return program.wait();
}

std::vector<std::string> progressLines(int sensorCount, int completeFrames, int stopSensor)
{
    std::vector<std::string> lines;
    for (int frame = 1; frame <= completeFrames; ++frame) {
        lines.push_back("Processing frame " + std::to_string(frame));
        for (int sensor = 0; sensor < sensorCount; ++sensor) {
            lines.push_back("Reading " + rawFrameFileName(frame, sensor));
            lines.push_back("Writing " + developedImageFileName(frame, sensor));
        }
        lines.push_back("Writing " + stitchedImageFileName(frame));
    }
    const int stopFrame = completeFrames + 1;
    lines.push_back("Processing frame " + std::to_string(stopFrame));
    // With stopSensor 0 this loop adds nothing, and the heading is followed directly by the read
    // that fails.
    for (int sensor = 0; sensor < stopSensor; ++sensor) {
        lines.push_back("Reading " + rawFrameFileName(stopFrame, sensor));
        lines.push_back("Writing " + developedImageFileName(stopFrame, sensor));
    }
    // The program names a file before it finds it missing, so this Reading line has no Writing
    // partner.
    lines.push_back("Reading " + rawFrameFileName(stopFrame, stopSensor));
    lines.push_back("Developed " + std::to_string(completeFrames) + " frame sets");
    return lines;
}

bool developedExists(const fs::path& dir, int frameNumber, int sensor)
{
    // A directory of that name does not count as a written image.
    return fs::is_regular_file(dir / developedImageFileName(frameNumber, sensor));
}

bool stitchedExists(const fs::path& dir, int frameNumber)
{
    return fs::is_regular_file(dir / stitchedImageFileName(frameNumber));
}

std::vector<std::string> writtenImages(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Both patterns are needed: in a stitched name an underscore stands before IMAGE, so
        // "-IMAGE" does not match it.
        if (name.find("-IMAGE") != std::string::npos || name.find("-STITCHED_IMAGE") != std::string::npos)
            names.push_back(name);
    }
    // directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

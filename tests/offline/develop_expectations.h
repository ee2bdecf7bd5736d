// What rig_develop is expected to say and leave behind, built from the
// recording layout's names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "temp_dir.h"

// Runs rig_develop in dir (with args).
ProgramEnd runDevelop(const std::filesystem::path& dir, const Launch& options = {});
ProgramEnd runDevelopWith(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const Launch& options = {});
// Runs rig_develop in dir and sends it `signal` once it says "Processing
// frame <frame>"; its end. Without that line the end says why (no signal).
ProgramEnd developUntilSignal(const std::filesystem::path& dir, int signal, int frame);

// The standard-error lines of a run that develops frame sets 1 .. completeFrames
// completely and then stops at the raw frame file of sensor stopSensor in
// frame set completeFrames + 1, which does not exist: the end of the
// recording, followed by the closing line.
std::vector<std::string> progressLines(int sensorCount, int completeFrames, int stopSensor);

// Whether the developed image of sensor k / the stitched image of frame n exists in dir.
bool developedExists(const std::filesystem::path& dir, int frameNumber, int sensor);
bool stitchedExists(const std::filesystem::path& dir, int frameNumber);

// Names of the files in dir that rig_develop writes (developed and stitched images).
std::vector<std::string> writtenImages(const std::filesystem::path& dir);

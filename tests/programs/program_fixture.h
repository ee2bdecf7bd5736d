// What the end-to-end tests of the programs share: a fresh working
// directory, a directory for rig files and traces, and the call trace.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "temp_dir.h"

// Rig descriptions in the device_info format, written as their writer
// writes them, so a capture reproduces them byte for byte.
extern const char kMonoRigTwoSensors[];  // "monotest2": mono, 2 sensors of 64 x 48
extern const char kColourRigOneSensor[]; // "colourtest1": colour, 1 sensor of 64 x 48
extern const char kWideRigOneSensor[];   // "widetest1": mono, 1 sensor of 1504 x 960
extern const char kRigWithoutSensors[];  // "zerotest0": no sensors
extern const char kThreeSensorRig[];     // "lenstest3": mono, 3 sensors with telling values

class ProgramTest : public testing::Test {
protected:
    TempDir work;  // the program's working directory
    TempDir files; // rig files and the trace, outside the recording

    // Writes a rig file and returns its path for MORVEX_SIM_RIGS.
    std::string rigFile(const std::string& name, const std::string& content);
    std::string tracePath() const { return (files.path() / "trace").string(); }
    // Removes everything in the working directory: a capture records only
    // into a directory without a recording, so each case starts afresh.
    void emptyWorkingDirectory() const;

    // A launch in the working directory with the trace switched on.
    Launch launch(const std::string& program, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {});

    // The trace lines, and the operation of each call line in order.
    std::vector<std::string> traceLines() const;
    std::vector<std::string> traceOperations() const;
    // Reads that delivered a frame set (the others failed or said none was
    // ready), from the trace.
    int successfulReads() const;
    // The number of objects left unreleased at the last release check of
    // the trace (at kyvraShutdown, and at exit when that changed); -1 when
    // there was none.
    int unreleasedAtExit() const;
};

int countOf(const std::vector<std::string>& items, const std::string& item);

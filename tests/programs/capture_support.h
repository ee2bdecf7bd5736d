// Looking at what rig_capture left in its directory.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_runner.h"

// The raw frame files of a directory: frame number -> sensor indices.
std::map<int, std::set<int>> rawFramesIn(const std::filesystem::path& directory);

// Names in the directory that are none of device_info, timestamps.csv and
// the raw frame files.
std::vector<std::string> otherFilesIn(const std::filesystem::path& directory);

// What is wrong with the directory's checksums.xxh128: a file whose bytes
// differ from its line, a line for a file that is not there, and with
// everyFile, device_info or a raw frame file without a line (after a capture
// that ended in order). Empty when all is well.
std::vector<std::string> checksumProblemsIn(const std::filesystem::path& directory, bool everyFile);

// The standard error lines of a capture of `frames` frame sets of a rig with
// `sensors` sensors, device 0 of the single device `cid`.
std::vector<std::string> captureMessages(const std::string& cid, int frames, int sensors);

// Runs the capture until it announced frame set `frames`, then stops it with
// SIGINT as Ctrl-C would, and waits for its end.
ProgramEnd captureUntilFrame(const Launch& capture, int frames);

// N of the closing line "Captured N frame sets" (with or without
// ", M missed"), -1 if there is none.
int capturedFrameSets(const std::string& err);

// Captures killed at random moments: `runs` runs of `capture`, each in a new
// directory under `parent`, each killed with SIGKILL a random 0 to
// `maxDelayMs` ms after it announced its first frame set. `check` looks at
// what a run left; `context` (seed, run and delay) is for its messages, so
// that a failure can be told apart and repeated.
void forEachKilledCapture(
    Launch capture, const std::filesystem::path& parent, int runs, int maxDelayMs,
    const std::function<void(const std::filesystem::path& directory, const std::string& context)>& check);

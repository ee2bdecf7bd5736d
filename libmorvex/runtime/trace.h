// The call trace of MORVEX_SIM_TRACE: one line per call, appended with a
// single write(2) on a file opened with O_APPEND, so a process that aborts
// keeps every line written before.
#pragma once

#include <string>

namespace morvex {

// Opens `path` for appending (closing any earlier trace file); an empty
// path switches the trace off. False when the file cannot be opened.
bool openTrace(const std::string& path);

bool traceEnabled();

// Appends `line` and a line feed. Does nothing when the trace is off.
void traceLine(const std::string& line);

} // namespace morvex

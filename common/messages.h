// Progress and error messages: one line each on standard error, flushed at
// the line end so they interleave correctly with anything else.
#pragma once

#include <string>

void printMessage(const std::string& line);

// The summary of one recording for people, on standard output.
#pragma once

#include <string>

#include "recording_facts.h"

std::string textReport(const RecordingFacts& facts);

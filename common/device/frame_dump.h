// What sensor_dump and frame_dump do: list the rigs, open one, read ten
// frame sets from all of its sensors and print the header fields of every
// image. The two differ only in the data type they ask for.
#pragma once

#include "base/program_help.h"

// Runs the dump with the command line of the program, whose help is `help`;
// firstDataType is the data type of sensor 0 (KYVRA_RAW_IMAGE0 or
// KYVRA_IMAGE0), sensor k asks for firstDataType + k. Returns the program's
// exit status.
int dumpFrames(int argc, char** argv, const ProgramHelp& help, int firstDataType);

// The exit statuses of dumpFrames, for the two programs' help texts: keep
// in step with its code.
extern const char kFrameDumpExitStatus[];

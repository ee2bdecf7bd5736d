// Standard input, output and error as every program needs them: open, and
// never a way to end the program by a signal.
//
// A program started with a standard descriptor closed (`prog >&-`) would
// otherwise give that descriptor to the first file it opens, and its own
// lines would land in that file: progress lines in timestamps.csv, or in the
// middle of a video. Each closed one is opened on /dev/null before anything
// else happens, so no file the program opens can ever take it.
//
// A reader that has gone (`prog | head`, or `tee` ended by Ctrl-C with the
// program) would raise SIGPIPE at the next line and kill the program halfway
// through its work. SIGPIPE is ignored instead: the write fails with EPIPE,
// and the program decides what that means.
//
// Part of the file layer: the one place that opens a device file,
// /dev/null, and only for a standard descriptor that was closed.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed (0 read-only, 1 and 2
// write-only) and ignores SIGPIPE. Called once, first thing in main (by
// runGuardedProgram, program_guard.h). False when a closed descriptor could
// be filled neither by /dev/null nor by a pipe: the program must not open
// any file then.
bool prepareStandardStreams();

// True when `descriptor` (0, 1 or 2) was closed when the program started,
// so that what is written to it now goes nowhere.
bool standardStreamWasClosed(int descriptor);

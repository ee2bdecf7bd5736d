// The last line of every program when the system runs out of what it needs:
// std::bad_alloc (memory) and std::system_error (a thread that cannot be
// started, among others) end the program with a line of its own saying what
// it was doing, instead of std::terminate's text and an abort.
//
//   Out of memory while developing frame set 12
//   Cannot start a thread while starting rig_develop: Resource temporarily unavailable
//
// Files already complete on disk stay so: every file is written under a
// temporary name and renamed only when whole, and the unwinding removes the
// temporary ones.
#pragma once

#include <exception>

// Exit status of a program that ran out of memory or could not start a thread.
constexpr int kExitOutOfResources = 5;

// What the program is doing, for the line: "developing frame set 12". Kept in
// a fixed buffer, so that setting it never allocates; longer texts are cut.
void setProgramActivity(const char* activity);
// The same with a number after the text: ("developing frame set", 12).
void setProgramActivity(const char* activity, long long number);

// Whether an exception of a library the program uses says that memory ran
// out, for a library that throws its own type for that (OpenCV does).
using OutOfMemoryTest = bool (*)(const std::exception& error);
// From now on the guard takes such an exception as std::bad_alloc; other
// exceptions of that library still end the program as before.
void setOutOfMemoryTest(OutOfMemoryTest test);

// Runs body(argc, argv) and returns its result; returns kExitOutOfResources
// after the line when it throws std::bad_alloc or std::system_error (or an
// exception the out-of-memory test takes).
// First of all it makes the standard streams safe (standard_streams.h):
// closed ones are opened on /dev/null and SIGPIPE is ignored; a closed one
// that cannot be filled is "System error while opening the standard streams"
// and kExitOutOfResources, before body runs.
// `activity` is what the program does until it says otherwise.
int runGuardedProgram(int argc, char** argv, int (*body)(int, char**), const char* activity);

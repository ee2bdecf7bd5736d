// The programs' reporters of a failed library call. Each writes one line to
// standard error, releases nothing and aborts: no program recovers from a
// failed library call. Running out of memory inside the library is the
// exception: it ends the program like running out of memory anywhere else.
#pragma once

#include <string>

// A program's reporter of a failed library call, for the shared helpers
// that make calls on its behalf. It never returns.
using StatusReporter = void (*)(int status);

// The library's out-of-memory status ends the program as running out of
// memory in the program itself does: this throws std::bad_alloc, which
// runGuardedProgram (program_guard.h) turns into "Out of memory while ..."
// and exit status 5, unwinding what the program holds. Any other status
// returns. Every reporter below begins with it; a program that settles its
// output before its reporter (which keeps standard error until the abort)
// calls it before that.
void throwIfOutOfMemory(int status);

// "Kyvra API Error: <text> (<status>)", the text from kyvraGetErrorString
// into a 1024-byte buffer. Used by the recording and developing programs.
[[noreturn]] void reportSdkError(int status);

// The library's text for a status, escaped as reportSdkError prints it, for the
// callers that go on after a failed call and say why elsewhere.
std::string sdkErrorText(int status);

// "Kyvra API Error: <status>", no text asked of the library. Used by the
// frame dump programs and the calibration report.
[[noreturn]] void reportSdkStatus(int status);

// "Fatal error: <text> (<status>)", the text into a 256-byte buffer. Used by
// the offline stitcher.
[[noreturn]] void reportFatalSdkError(int status);

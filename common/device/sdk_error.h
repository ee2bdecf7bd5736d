// The programs' reporters of a failed library call. Each writes one line to
// standard error, releases nothing and aborts: no program recovers from a
// failed library call.
#pragma once

#include <string>

// A program's reporter of a failed library call, for the shared helpers
// that make calls on its behalf. It never returns.
using StatusReporter = void (*)(int status);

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

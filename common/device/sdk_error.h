// What every program does when a library call fails: one line on standard
// error in the program's own form, nothing released, then abort. No program
// recovers from a failed library call. Running out of memory inside the
// library is the exception: it ends the program like running out of memory
// anywhere else.
//
// Each program sets its form once, before its first library call; every
// status check of the program and of the shared code it uses goes through
// checkLibraryCall or reportLibraryFailure, so the order is the same
// everywhere: out of memory first, then the program's output settled, then
// standard output flushed where the program prints results there, then the
// line, then abort.
#pragma once

#include <string>

enum class LibraryFailureForm {
    // "Kyvra API Error: <text> (<status>)", the library's text for the status
    // into a zeroed 1024-byte buffer: the recording and developing programs.
    LongText,
    // "Kyvra API Error: <status>", no text asked of the library: the frame
    // dump programs and the calibration report.
    StatusOnly,
    // "Fatal error: <text> (<status>)", the text into a zeroed 256-byte
    // buffer: the offline stitcher.
    Fatal,
};

struct LibraryFailurePolicy {
    LibraryFailureForm form = LibraryFailureForm::LongText;
    // For a program whose results are lines on standard output: the lines
    // printed before the failure reach it before the abort.
    bool flushStandardOutputFirst = false;
    // Brings the program's output to a state it may be left in (what was
    // handed over before the failure written whole) and keeps standard error
    // until the abort; none when there is nothing to settle.
    void (*settleOutput)() = nullptr;
};

// The program's policy; without a call, the long form with nothing to settle.
void setLibraryFailurePolicy(const LibraryFailurePolicy& policy);

// The library's out-of-memory status ends the program as running out of
// memory in the program itself does: this throws std::bad_alloc, which
// runGuardedProgram (program_guard.h) turns into "Out of memory while ..."
// and exit status 5, unwinding what the program holds. Any other status
// gets the program's line and the abort.
[[noreturn]] void reportLibraryFailure(int status);

// reportLibraryFailure for a status other than success.
inline void checkLibraryCall(int status)
{
    if (status != 0)
        reportLibraryFailure(status);
}

// A call that answered success but left its result empty: `call` names the
// call, `what` says what it did not deliver in the long forms' words
// ("filterImage delivered no image"). The long forms print "Kyvra API Error:
// <what>", the stitcher's "Fatal error: <call> delivered nothing". Settled
// and flushed as above, then abort.
[[noreturn]] void reportNothingDelivered(const std::string& call, const std::string& what);

// Any other failure of the library's work that has a line of its own (an
// image the program cannot use, a table it cannot get): settled and flushed
// as above, the line as it is, then abort.
[[noreturn]] void reportLibraryProblemLine(const std::string& line);

// The library's text for a status, escaped as the long form prints it, for
// the callers that go on after a failed call and say why elsewhere. One
// kyvraGetErrorString call each time.
std::string sdkErrorText(int status);

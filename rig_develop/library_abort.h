// rig_develop ends on a failed library call: once what was handed over
// before it is on disk and on the console, one line on standard error, then
// abort. A call that answered a status gives "Kyvra API Error: <the
// library's text> (<status>)"; one that answered success but delivered
// nothing "Kyvra API Error: <call> delivered no ..."; an image the program
// cannot use, or no memory for an image record, the line that says so.
#pragma once

#include <optional>

#include "library_problem.h"

[[noreturn]] void abortOn(const LibraryProblem& problem);
// Aborts when there is a problem.
void abortOnProblem(const std::optional<LibraryProblem>& problem);
// Aborts on a status other than success, for the calls made here directly.
void checkLibraryStatus(int status);

#include "library_abort.h"

#include <cstdlib>
#include <iostream>

#include "kyvra.h"
#include "ordered_output.h"
#include "sdk_error.h"

void abortOn(const LibraryProblem& problem)
{
    // Before the settling, which holds standard error until the abort: the
    // library's out-of-memory status ends as running out of memory here does.
    if (problem.kind == LibraryProblem::Kind::Status)
        throwIfOutOfMemory(problem.status);
    settleOutputBeforeAbort();
    switch (problem.kind) {
    case LibraryProblem::Kind::Status:
        reportSdkError(problem.status);
    case LibraryProblem::Kind::NothingDelivered:
        std::cerr << "Kyvra API Error: " << problem.text << std::endl;
        break;
    case LibraryProblem::Kind::NoRecordMemory:
    case LibraryProblem::Kind::UnusableImage:
        std::cerr << problem.text << std::endl;
        break;
    }
    std::abort();
}

void abortOnProblem(const std::optional<LibraryProblem>& problem)
{
    if (problem)
        abortOn(*problem);
}

void checkLibraryStatus(int status)
{
    if (status != KYVRA_SUCCESS) {
        throwIfOutOfMemory(status);
        settleOutputBeforeAbort();
        reportSdkError(status);
    }
}

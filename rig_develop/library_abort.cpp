#include "library_abort.h"

#include <cstdlib>
#include <iostream>

#include "kyvra.h"
#include "ordered_output.h"
#include "sdk_error.h"

void abortOn(const LibraryProblem& problem)
{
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
        settleOutputBeforeAbort();
        reportSdkError(status);
    }
}

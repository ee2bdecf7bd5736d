/*
 * Sorts a failed library call's problem by its kind, either into one line of text for a caller
 * that goes on or into the reporter that ends the program.
 */
#include "development/library_problem.h"

#include "device/sdk_error.h"

std::string describe(const LibraryProblem& problem)
{
    if (problem.kind == LibraryProblem::Kind::Status)
        return sdkErrorText(problem.status);
    return problem.text;
}

void reportLibraryProblem(const LibraryProblem& problem)
{
    // Each reporter ends the program.
    if (problem.kind == LibraryProblem::Kind::Status)
        reportLibraryFailure(problem.status);
    // Both strings go along: the Fatal form prints call, the other forms print text.
    if (problem.kind == LibraryProblem::Kind::NothingDelivered)
        reportNothingDelivered(problem.call, problem.text);
    reportLibraryProblemLine(problem.text);
}

void reportIfProblem(const std::optional<LibraryProblem>& problem)
{
    if (problem)
        reportLibraryProblem(*problem);
}

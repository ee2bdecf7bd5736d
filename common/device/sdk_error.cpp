#include "device/sdk_error.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "kyvra.h"
#include "base/messages.h"
#include "base/printable_text.h"

namespace {

LibraryFailurePolicy policy;

// The library's text for a status: one kyvraGetErrorString call into a
// zeroed buffer of `size` bytes, escaped, since the text may hold anything:
// it is shown, never acted on.
std::string errorText(int status, int size)
{
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    kyvraGetErrorString(status, buffer.data(), size); // its own status is of no use here
    buffer[static_cast<size_t>(size) - 1] = '\0';     // whatever a foreign library left there
    return printable(buffer.data());
}

// Everything before the line: the output settled, standard output flushed.
void prepareForLine()
{
    if (policy.settleOutput != nullptr)
        policy.settleOutput();
    if (policy.flushStandardOutputFirst)
        std::fflush(stdout);
}

// The program's line for a failed status; the text, when its form has one,
// asked of the library now.
std::string failureLine(int status)
{
    const std::string number = std::to_string(status);
    switch (policy.form) {
    case LibraryFailureForm::LongText:
        return "Kyvra API Error: " + errorText(status, 1024) + " (" + number + ")";
    case LibraryFailureForm::Fatal:
        return "Fatal error: " + errorText(status, 256) + " (" + number + ")";
    case LibraryFailureForm::StatusOnly:
        break;
    }
    return "Kyvra API Error: " + number;
}

[[noreturn]] void endWith(const std::string& line)
{
    printMessage(line);
    std::abort();
}

} // namespace

void setLibraryFailurePolicy(const LibraryFailurePolicy& chosen)
{
    policy = chosen;
}

void reportLibraryFailure(int status)
{
    // Before the settling, which holds standard error until the abort.
    if (status == KYVRA_OUT_OF_MEMORY)
        throw std::bad_alloc();
    prepareForLine();
    endWith(failureLine(status));
}

void reportNothingDelivered(const std::string& call, const std::string& what)
{
    prepareForLine();
    if (policy.form == LibraryFailureForm::Fatal)
        endWith("Fatal error: " + call + " delivered nothing");
    endWith("Kyvra API Error: " + what);
}

void reportLibraryProblemLine(const std::string& line)
{
    prepareForLine();
    endWith(line);
}

std::string sdkErrorText(int status)
{
    return errorText(status, 1024);
}

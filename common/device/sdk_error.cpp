#include "sdk_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyvra.h"
#include "printable_text.h"

namespace {

void fillErrorText(int status, char* buffer, int size)
{
    std::memset(buffer, 0, static_cast<size_t>(size));
    kyvraGetErrorString(status, buffer, size); // its own status is of no use here
    buffer[size - 1] = '\0';                   // whatever a foreign library left there
}

[[noreturn]] void reportWithText(const char* opening, int status, char* buffer, int size)
{
    fillErrorText(status, buffer, size);
    // The library's text may hold anything: it is shown, never acted on.
    std::fprintf(stderr, "%s%s (%d)\n", opening, printable(buffer).c_str(), status);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void throwIfOutOfMemory(int status)
{
    if (status == KYVRA_OUT_OF_MEMORY)
        throw std::bad_alloc();
}

void reportSdkError(int status)
{
    throwIfOutOfMemory(status);
    char buffer[1024];
    reportWithText("Kyvra API Error: ", status, buffer, sizeof buffer);
}

std::string sdkErrorText(int status)
{
    char buffer[1024];
    fillErrorText(status, buffer, sizeof buffer);
    return printable(buffer);
}

void reportFatalSdkError(int status)
{
    throwIfOutOfMemory(status);
    char buffer[256];
    reportWithText("Fatal error: ", status, buffer, sizeof buffer);
}

void reportSdkStatus(int status)
{
    throwIfOutOfMemory(status);
    std::fprintf(stderr, "Kyvra API Error: %i\n", status);
    std::fflush(stderr);
    std::abort();
}

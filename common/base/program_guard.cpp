#include "base/program_guard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "base/messages.h"
#include "base/standard_streams.h"

namespace {

std::mutex activityLock;
char currentActivity[160] = "starting";
std::atomic<OutOfMemoryTest> outOfMemoryTest{nullptr};

// Prints the line without allocating: fprintf on the unbuffered stderr.
void printLine(const char* what, const char* reason)
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    std::lock_guard<std::mutex> lock(activityLock);
    endProgressLine();
    if (reason != nullptr)
        std::fprintf(stderr, "%s while %s: %s\n", what, currentActivity, reason);
    else
        std::fprintf(stderr, "%s while %s\n", what, currentActivity);
    std::fflush(stderr);
}

} // namespace

void setOutOfMemoryTest(OutOfMemoryTest test)
{
    outOfMemoryTest = test;
}

void setProgramActivity(const char* activity)
{
    std::lock_guard<std::mutex> lock(activityLock);
    std::snprintf(currentActivity, sizeof currentActivity, "%s", activity);
}

void setProgramActivity(const char* activity, long long number)
{
    std::lock_guard<std::mutex> lock(activityLock);
    std::snprintf(currentActivity, sizeof currentActivity, "%s %lld", activity, number);
}

int runGuardedProgram(int argc, char** argv, int (*body)(int, char**), const char* activity)
{
    // Before anything else, --help included: no file may take a closed
    // standard descriptor, and no line may end the program by SIGPIPE.
    if (!prepareStandardStreams()) {
        const int error = errno;
        setProgramActivity("opening the standard streams");
        printLine("System error", std::strerror(error));
        return kExitOutOfResources;
    }
    setProgramActivity(activity);
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        printLine("Out of memory", nullptr);
    } catch (const std::system_error& error) {
        // The system's text of the code; strerror needs no allocation, which
        // matters when memory is what ran out.
        const int code = error.code().value();
        const bool system = error.code().category() == std::generic_category() ||
                            error.code().category() == std::system_category();
        const char* reason = system ? std::strerror(code) : error.what();
        if (error.code() == std::errc::resource_unavailable_try_again)
            printLine("Cannot start a thread", reason);
        else
            printLine("System error", reason);
    } catch (const std::exception& error) {
        const OutOfMemoryTest test = outOfMemoryTest;
        if (test == nullptr || !test(error))
            throw;
        printLine("Out of memory", nullptr);
    }
    return kExitOutOfResources;
}

#include "api/api_context.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include <opencv2/core.hpp>

#include <unistd.h>

#include "runtime/ownership.h"
#include "runtime/shown_text.h"
#include "runtime/status.h"
#include "runtime/trace.h"

namespace morvex {

namespace {

std::string injectedDetail(const char* operation)
{
    return std::string("injected by MORVEX_SIM_FAIL (") + operation + ")";
}

// A setting the stand-in cannot take is named on standard error by the
// library itself, once, as kyvraInitialize reads it: the programs' own
// reporters may print the status number only.
void tellUnusableSetting(const std::string& problem) noexcept
{
    try {
        const std::string line = "libmorvex (stand-in): " + shownText(problem) + "\n";
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n <= 0)
                return; // standard error closed or full: the status still tells
            done += static_cast<size_t>(n);
        }
    } catch (...) {
        // No memory for the line: the status still tells.
    }
}

// Runs out as a fault rule asks, the way each kind of failure is thrown
// where it really happens: OpenCV's allocator and std::thread. Returns for
// FaultThrow::Nothing.
void throwInjected(FaultThrow throws)
{
    switch (throws) {
    case FaultThrow::Nothing:
        return;
    case FaultThrow::BadAlloc:
        throw std::bad_alloc();
    case FaultThrow::OpenCvNoMemory:
        CV_Error(cv::Error::StsNoMem, "Failed to allocate 1099511627776 bytes (injected by MORVEX_SIM_FAIL)");
    case FaultThrow::NoThread:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void traceUnreleasedAtExit()
{
    // Only when something changed since kyvraShutdown listed it.
    if (changedSinceListing())
        traceUnreleased("exit");
}

} // namespace

Library& library()
{
    static Library* instance = new Library; // never destroyed: exit handlers and late releases use it
    return *instance;
}

LastError& lastError()
{
    thread_local LastError last;
    return last;
}

std::string describeImage(const _KyvraImage* image)
{
    if (image == nullptr)
        return "null";
    return traceName(image) + ":" + std::to_string(image->width) + "x" + std::to_string(image->height) + "f" +
           std::to_string(image->format);
}

ApiCall::ApiCall(const char* operation)
    : lib_(library()), lock_(lib_.mutex), operation_(operation), tracing_(traceEnabled())
{
}

void ApiCall::refreshTracing()
{
    tracing_ = traceEnabled();
}

ApiCall& ApiCall::arg(const char* key, const std::string& value)
{
    if (tracing_) {
        args_ += ' ';
        args_ += key;
        args_ += '=';
        args_ += value;
    }
    return *this;
}

ApiCall& ApiCall::handle(const char* key, const void* object)
{
    if (tracing_)
        arg(key, traceName(object));
    return *this;
}

std::optional<int> ApiCall::injected(std::optional<int> id)
{
    if (lib_.faults.empty())
        return std::nullopt;
    FaultThrow throws = FaultThrow::Nothing;
    const std::optional<int> status = lib_.faults.check(operation_, id, &throws);
    if (status)
        throwInjected(throws);
    if (status) {
        injected_ = true;
        lastError().status = *status;
        lastError().detail = injectedDetail(operation_);
    }
    return status;
}

int ApiCall::finish(int status, const std::string& results, const std::string& detail) noexcept
{
    // An injected failure already left its detail.
    LastError& last = lastError();
    if (status != kOk && !injected_) {
        last.status = status;
        try {
            last.detail = detail;
        } catch (...) {
            last.detail.clear();
        }
    }
    if (!tracing_)
        return status;
    try {
        std::string line = operation_;
        line += args_;
        line += " -> ";
        line += std::to_string(status);
        if (!results.empty()) {
            line += ' ';
            line += results;
        }
        if (status != kOk && !last.detail.empty() && last.status == status)
            line += " detail=\"" + last.detail + "\"";
        traceLine(line);
    } catch (...) {
        // No memory for the line: the status still goes back.
    }
    return status;
}

void noteEscapedFailure(const char* operation, int status, const char* detail) noexcept
{
    try {
        Library& lib = library();
        std::lock_guard<std::recursive_mutex> lock(lib.mutex);
        lastError().status = status;
        lastError().detail = detail;
        if (traceEnabled())
            traceLine(std::string(operation) + " -> " + std::to_string(status) + " detail=\"" + detail + "\"");
    } catch (...) {
        // Out of memory again: the status alone must do.
    }
}

int configureLibrary(Library& lib, std::string& detail)
{
    const SimEnvironment env = readSimEnvironment();
    // A failed kyvraInitialize followed by another with the same environment
    // keeps the fault counters, so "kyvraInitialize@1=..." fails once only.
    if (!lib.configurationStale && env == lib.environment) {
        detail = lib.configurationError;
        return lib.configurationValid ? kOk : kBadConfiguration;
    }

    static const bool exitHandlerInstalled = std::atexit(traceUnreleasedAtExit) == 0;
    (void)exitHandlerInstalled;

    lib.environment = env;
    lib.configurationStale = false;
    lib.configurationValid = false;
    lib.configurationError.clear();
    lib.faults.setRules({});
    lib.devices.clear();
    std::vector<FaultRule> rules;
    if (!openTrace(env.trace.value_or(std::string())))
        detail = "MORVEX_SIM_TRACE '" + *env.trace + "': the file cannot be opened for appending";
    else if (parseFaultRules(env.fail.value_or(std::string()), rules, detail) && parseFps(env.fps, lib.fps, detail) &&
             FrameNumbering::parse(env.index, env.drop, lib.numbering, detail))
        parsePhotometry(env.photometry, lib.photometry, detail);
    if (!detail.empty()) {
        lib.configurationError = detail;
        tellUnusableSetting(detail);
        return kBadConfiguration;
    }
    lib.faults.setRules(std::move(rules));
    lib.devices.load(env.rigs, lib.photometry);
    for (const std::string& problem : lib.devices.problems())
        tellUnusableSetting(problem);
    lib.configurationValid = true;
    return kOk;
}

void traceUnreleased(const char* when)
{
    const std::vector<std::string> lines = unreleasedLines();
    if (!traceEnabled())
        return;
    traceLine(std::string("release-check at=") + when + " open=" + std::to_string(lines.size()));
    for (const std::string& line : lines)
        traceLine(line);
}

} // namespace morvex

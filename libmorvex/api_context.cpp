/*
 * Holds the single Library object and the steps each ApiCall goes through: lock, collect
 * arguments, ask the fault rules, finish. finish records the last error and writes the trace line,
 * both under the lock the call took when it was made. configureLibrary fills the same object from
 * the environment, and traceUnreleased lists what the program still holds.
 */
#include "api_context.h"

#include <cstdlib>

#include "ownership.h"
#include "status.h"
#include "trace.h"

namespace morvex {

namespace {

std::string injectedDetail(const char* operation)
{
    return std::string("injected by MORVEX_SIM_FAIL (") + operation + ")";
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
    // With tracing off the arguments are dropped, so args_ stays empty and calls pay little for
    // them.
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
    const std::optional<int> status = lib_.faults.check(operation_, id);
    if (status) {
        // Marks the call so that finish keeps this detail instead of replacing it with its own,
        // usually empty, one.
        injected_ = true;
        lib_.lastErrorStatus = *status;
        lib_.lastErrorDetail = injectedDetail(operation_);
    }
    return status;
}

// A success leaves the last error as it was; a failure given no detail clears the text of the one
// before.
int ApiCall::finish(int status, const std::string& results, const std::string& detail)
{
    // An injected failure already left its detail.
    if (status != kOk && !injected_) {
        lib_.lastErrorStatus = status;
        lib_.lastErrorDetail = detail;
    }
    if (tracing_) {
        std::string line = operation_;
        line += args_;
        line += " -> ";
        line += std::to_string(status);
        if (!results.empty()) {
            line += ' ';
            line += results;
        }
        // The stored detail is quoted only when it belongs to this status.
        if (status != kOk && !lib_.lastErrorDetail.empty() && lib_.lastErrorStatus == status)
            line += " detail=\"" + lib_.lastErrorDetail + "\"";
        traceLine(line);
    }
    return status;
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

    // A static initialiser runs once per process, so repeated configurations do not register the
    // exit listing again.
    static const bool exitHandlerInstalled = std::atexit(traceUnreleasedAtExit) == 0;
    (void)exitHandlerInstalled;

    // From here the old configuration is gone: until the last step succeeds the library counts as
    // invalid, with no fault rules and no devices.
    lib.environment = env;
    lib.configurationStale = false;
    lib.configurationValid = false;
    lib.configurationError.clear();
    lib.faults.setRules({});
    lib.devices.clear();
    std::vector<FaultRule> rules;
    if (!openTrace(env.trace.value_or(std::string())))
        detail = "MORVEX_SIM_TRACE '" + *env.trace + "': the file cannot be opened for appending";
    else if (parseFaultRules(env.fail.value_or(std::string()), rules, detail) && parseFps(env.fps, lib.fps, detail))
        FrameNumbering::parse(env.index, env.drop, lib.numbering, detail);
    // Success is judged by detail alone, so the caller has to pass it in empty. The chain above
    // stops at the first problem, which leaves one message.
    if (!detail.empty()) {
        lib.configurationError = detail;
        return kBadConfiguration;
    }
    lib.faults.setRules(std::move(rules));
    // A problem with the rigs does not fail the configuration; kyvraEnumerateDeviceList reports it
    // from the registry's status.
    lib.devices.load(env.rigs);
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

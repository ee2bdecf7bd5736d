// The library's state behind the kyvra* operations, and the frame every
// operation runs in (ApiCall): the library lock, the trace line, the fault
// rules and the detail of the last error.
#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "device_registry.h"
#include "faults.h"
#include "frame_numbering.h"
#include "kyvra.h"
#include "sim_config.h"
#include "status.h"

namespace morvex {

struct Library {
    std::recursive_mutex mutex;
    bool initialized = false;
    // True until a configuration is read, and again after kyvraShutdown:
    // the next kyvraInitialize reads the environment afresh.
    bool configurationStale = true;
    bool configurationValid = false;
    std::string configurationError;
    SimEnvironment environment;
    double fps = 0.0;
    FrameNumbering numbering;
    FaultInjector faults;
    DeviceRegistry devices;
    int lastErrorStatus = 0;
    std::string lastErrorDetail;
};

Library& library();

// "<W>x<H>f<format>" of a record, prefixed by its trace name.
std::string describeImage(const _KyvraImage* image);

// One call of an operation: holds the library lock while it lives, collects
// the arguments for its trace line and writes the line when it finishes.
class ApiCall {
public:
    explicit ApiCall(const char* operation);
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;

    Library& lib() { return lib_; }

    ApiCall& arg(const char* key, const std::string& value);
    ApiCall& arg(const char* key, long long value) { return arg(key, std::to_string(value)); }
    ApiCall& handle(const char* key, const void* object);

    // The status a fault rule puts in place of this call, if one fires.
    std::optional<int> injected(std::optional<int> id = std::nullopt);

    // Writes "<operation> <args> -> <status>[ <results>]" and keeps a
    // failure's detail for kyvraGetErrorString. Returns `status`.
    int finish(int status, const std::string& results = std::string(), const std::string& detail = std::string());

    bool tracing() const { return tracing_; }
    // kyvraInitialize opens the trace during its own call.
    void refreshTracing();

private:
    Library& lib_;
    std::lock_guard<std::recursive_mutex> lock_;
    const char* operation_;
    bool tracing_;
    bool injected_ = false;
    std::string args_;
};

// Reads the environment into `lib` (kyvraInitialize). kOk or
// kBadConfiguration with `detail`.
int configureLibrary(Library& lib, std::string& detail);

// Runs `work` and turns an exception escaping from it (memory, OpenCV)
// into a status, so that none crosses the C boundary.
template <typename Work>
int guarded(ApiCall& call, Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return call.finish(kOutOfMemory);
    } catch (const std::exception& e) {
        return call.finish(kFailed, std::string(), e.what());
    }
}

// At kyvraShutdown and at exit: one "unreleased <what> <name>" trace line
// for everything still handed out.
void traceUnreleased(const char* when);

} // namespace morvex

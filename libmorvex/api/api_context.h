// The library's state behind the kyvra* operations, and the frame every
// operation runs in (ApiCall): the library lock, the trace line, the fault
// rules and the detail of the last error.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "kyvra.h"
#include "runtime/faults.h"
#include "runtime/sim_config.h"
#include "runtime/sim_photometry.h"
#include "runtime/status.h"
#include "sim/device_registry.h"
#include "sim/frame_numbering.h"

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
    SensorPhotometry photometry; // of the rendered rigs
    FaultInjector faults;
    DeviceRegistry devices;
};

Library& library();

// The last failure of a call on this thread, as errno is kept: its status
// and, when the call gave one, the reason in words. kyvraGetErrorString
// adds the reason to the status's text when asked for that status, so a
// failure on one thread never lends its reason to another's.
struct LastError {
    int status = 0;
    std::string detail;
};
LastError& lastError();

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
    // Throws instead for a rule "=bad_alloc", "=opencv_no_memory" or
    // "=no_thread" (faults.h).
    std::optional<int> injected(std::optional<int> id = std::nullopt);

    // Writes "<operation> <args> -> <status>[ <results>]" and keeps a
    // failure's detail for kyvraGetErrorString. Returns `status`; never
    // throws (without memory the trace line is left out), so it can end
    // a call after its results were handed over.
    int finish(int status, const std::string& results = std::string(),
               const std::string& detail = std::string()) noexcept;

    // Runs `work` without the library lock (a read waiting for its frame
    // set) and takes the lock back afterwards, also when `work` throws.
    template <typename Work>
    auto withoutLock(Work&& work) -> decltype(work())
    {
        lock_.unlock();
        struct Relock {
            std::unique_lock<std::recursive_mutex>& lock;
            ~Relock() { lock.lock(); }
        } relock{lock_};
        return work();
    }

    bool tracing() const { return tracing_; }
    // kyvraInitialize opens the trace during its own call.
    void refreshTracing();

private:
    Library& lib_;
    std::unique_lock<std::recursive_mutex> lock_;
    const char* operation_;
    bool tracing_;
    bool injected_ = false;
    std::string args_;
};

// Reads the environment into `lib` (kyvraInitialize). kOk or
// kBadConfiguration with `detail`.
int configureLibrary(Library& lib, std::string& detail);

// Records a failure that ended a call with an exception: `status` and
// `detail` for kyvraGetErrorString and the trace line
// "<operation> -> <status> detail=...". Never throws.
void noteEscapedFailure(const char* operation, int status, const char* detail) noexcept;

// At kyvraShutdown and at exit: one "unreleased <what> <name>" trace line
// for everything still handed out.
void traceUnreleased(const char* when);

} // namespace morvex

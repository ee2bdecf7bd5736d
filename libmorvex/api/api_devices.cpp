// Initialisation, device lists and opening and closing devices.
#include <cstdlib>
#include <cstring>

#include "api/api_admission.h"
#include "api/api_context.h"
#include "api/boundary.h"
#include "parallel/opencv_threads.h"
#include "runtime/ownership.h"
#include "runtime/status.h"
#include "sim/device.h"

using namespace morvex;

namespace {

// One block holds the list, its pointer array and the texts.
_KyvraDeviceList* newDeviceList(const std::vector<DeviceSource>& sources)
{
    // Each text counts its terminator, and the pointer array has one extra slot. With 8-byte
    // pointers, the cids "A1" and "B22" need 3 + 4 = 7 text bytes and 3 * 8 = 24 pointer bytes.
    size_t textBytes = 0;
    for (const DeviceSource& source : sources)
        textBytes += source.cid.size() + 1;
    const size_t pointerBytes = sizeof(char*) * (sources.size() + 1);
    auto* block = static_cast<char*>(std::malloc(sizeof(_KyvraDeviceList) + pointerBytes + textBytes));
    if (block == nullptr)
        return nullptr;
    auto* list = reinterpret_cast<_KyvraDeviceList*>(block);
    // The pointers can follow the struct directly because it holds a pointer itself, so its size
    // is a multiple of pointer alignment. The texts need no alignment and come last.
    auto** pointers = reinterpret_cast<char**>(block + sizeof(_KyvraDeviceList));
    char* text = block + sizeof(_KyvraDeviceList) + pointerBytes;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::memcpy(text, sources[i].cid.c_str(), sources[i].cid.size() + 1);
        pointers[i] = text;
        text += sources[i].cid.size() + 1;
    }
    // A null entry ends the array, so a caller can walk it without cid_count; with no sources it
    // is the only entry.
    pointers[sources.size()] = nullptr;
    list->cid = pointers;
    list->cid_count = static_cast<int32_t>(sources.size());
    return list;
}


void destroyDevice(void* device)
{
    // Deleting a void* is undefined, so the pointer must be cast back to the type openDevice
    // created.
    delete static_cast<Device*>(device);
}

} // namespace

static int initialize()
{
    ApiCall call("kyvraInitialize");
    Library& lib = call.lib();
    // Repeated calls are not counted: after two successful ones, a single successful kyvraShutdown
    // leaves the library uninitialised, and the next returns kNotInitialized.
    if (lib.initialized) {
        if (auto injected = call.injected())
            return call.finish(*injected);
        return call.finish(kOk, "already-initialized");
    }
    // Once, before the library's first loop: the library's OpenCV loops, and
    // a thread of theirs that cannot start, stay inside its calls, whichever
    // program calls it (a program may have installed the same workers).
    static const bool ownWorkers = [] {
        runOpenCvLoopsOnOwnWorkers();
        return true;
    }();
    (void)ownWorkers;
    std::string detail;
    const int status = configureLibrary(lib, detail);
    call.refreshTracing();
    if (status != kOk)
        return call.finish(status, std::string(), detail);
    // On a first call the fault rules are asked only after configureLibrary has read the
    // environment. Either early return leaves initialized false, so a later kyvraInitialize
    // configures again.
    if (auto injected = call.injected())
        return call.finish(*injected);
    lib.initialized = true;
    return call.finish(kOk, "devices=" + std::to_string(lib.devices.sources().size()));
}

static int shutDown()
{
    {
        // The inner block makes the call write its own trace line and drop its hold on the library
        // lock before the leftovers are reported.
        ApiCall call("kyvraShutdown");
        Library& lib = call.lib();
        if (auto injected = call.injected())
            return call.finish(*injected);
        if (!lib.initialized)
            return call.finish(kNotInitialized);
        lib.initialized = false;
        lib.configurationStale = true;
        call.finish(kOk);
    }
    // Reached only after a successful shutdown; it reports what is still handed out and releases
    // none of it.
    traceUnreleased("kyvraShutdown");
    return kOk;
}

static int enumerateDeviceList(int flags, _KyvraDeviceList** list)
{
    ApiCall call("kyvraEnumerateDeviceList");
    call.arg("flags", flags);
    Library& lib = call.lib();
    if (auto injected = call.injected())
        return call.finish(*injected);
    // An uninitialised library is reported before a null pointer, so a call with both faults
    // returns kNotInitialized.
    if (!lib.initialized)
        return call.finish(kNotInitialized);
    if (list == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the list pointer is null");
    if (lib.devices.status() != kOk)
        return call.finish(lib.devices.status(), std::string(), lib.devices.error());
    // The guard owns the block until handOver, so a return or an exception before then frees it.
    // *list is written only once the strings, whose building may throw, are ready, so a failure up
    // to there leaves it untouched.
    ReleaseOnFailure made(newDeviceList(lib.devices.sources()), destroyWithFree);
    if (made.get() == nullptr)
        return call.finish(kOutOfMemory);
    const auto* madeList = made.get<_KyvraDeviceList>();
    const std::string name = handOut(Owned::DeviceList, made.get(), destroyWithFree);
    std::string results = "list=" + name + " count=" + std::to_string(madeList->cid_count);
    if (call.tracing()) {
        results += " cids=";
        for (int i = 0; i < madeList->cid_count; ++i)
            results += (i == 0 ? "" : ",") + std::string(madeList->cid[i]);
    }
    *list = made.handOver<_KyvraDeviceList>();
    return call.finish(kOk, results);
}

static int freeDeviceList(_KyvraDeviceList* list)
{
    return releaseCall("kyvraFreeDeviceList", "list", "list pointer", list, Owned::DeviceList);
}

static int openDevice(const char* cid, KyvraDevice* device)
{
    ApiCall call("kyvraOpenDevice");
    // Building a std::string from a null pointer is undefined, and this runs before the null check
    // below, so a null cid is traced as a word.
    call.arg("cid", cid == nullptr ? std::string("null") : std::string(cid));
    Library& lib = call.lib();
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (!lib.initialized)
        return call.finish(kNotInitialized);
    if (cid == nullptr || device == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the cid or the device pointer is null");
    const DeviceSource* source = lib.devices.find(cid);
    if (source == nullptr)
        return call.finish(kNoSuchDevice, std::string(), "no device has the cid '" + std::string(cid) + "'");
    // Here new reports a lack of memory by throwing, which atBoundary turns into kOutOfMemory, so
    // no null check follows as it does for the list made with malloc.
    ReleaseOnFailure opened(new Device(*source, lib.fps, lib.numbering), destroyDevice);
    const std::string results = "device=" + handOut(Owned::Device, opened.get(), destroyDevice);
    *device = opened.handOver<Device>();
    return call.finish(kOk, results);
}

static int closeDevice(KyvraDevice device)
{
    return releaseCall("kyvraCloseDevice", "device", "device handle", device, Owned::Device);
}

// The exported operations, each through the boundary.
extern "C" int kyvraInitialize(void)
{
    return atBoundary("kyvraInitialize", [&] { return initialize(); });
}

extern "C" int kyvraShutdown(void)
{
    return atBoundary("kyvraShutdown", [&] { return shutDown(); });
}

extern "C" int kyvraEnumerateDeviceList(int flags, _KyvraDeviceList** list)
{
    // Capturing by reference is enough because atBoundary runs the lambda before it returns.
    return atBoundary("kyvraEnumerateDeviceList", [&] { return enumerateDeviceList(flags, list); });
}

extern "C" int kyvraFreeDeviceList(_KyvraDeviceList* list)
{
    return atBoundary("kyvraFreeDeviceList", [&] { return freeDeviceList(list); });
}

extern "C" int kyvraOpenDevice(const char* cid, KyvraDevice* device)
{
    return atBoundary("kyvraOpenDevice", [&] { return openDevice(cid, device); });
}

extern "C" int kyvraCloseDevice(KyvraDevice device)
{
    return atBoundary("kyvraCloseDevice", [&] { return closeDevice(device); });
}

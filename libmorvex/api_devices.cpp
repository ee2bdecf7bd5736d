// Initialisation, device lists and opening and closing devices.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api_context.h"
#include "device.h"
#include "ownership.h"
#include "status.h"

using namespace morvex;

namespace {

// One block holds the list, its pointer array and the texts.
_KyvraDeviceList* newDeviceList(const std::vector<DeviceSource>& sources)
{
    // Sizes are summed first so that one malloc covers everything. For the cids "a1" and "b22" the
    // texts take 3 + 4 = 7 bytes with their terminators, and the pointer array has 3 entries, the
    // last one null.
    size_t textBytes = 0;
    for (const DeviceSource& source : sources)
        textBytes += source.cid.size() + 1;
    const size_t pointerBytes = sizeof(char*) * (sources.size() + 1);
    auto* block = static_cast<char*>(std::malloc(sizeof(_KyvraDeviceList) + pointerBytes + textBytes));
    if (block == nullptr)
        return nullptr;
    auto* list = reinterpret_cast<_KyvraDeviceList*>(block);
    // The pointers come straight after the list and the texts last: characters need no alignment,
    // so texts of odd length disturb nothing behind them.
    auto** pointers = reinterpret_cast<char**>(block + sizeof(_KyvraDeviceList));
    char* text = block + sizeof(_KyvraDeviceList) + pointerBytes;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::memcpy(text, sources[i].cid.c_str(), sources[i].cid.size() + 1);
        pointers[i] = text;
        text += sources[i].cid.size() + 1;
    }
    // The null entry lets a program walk the array without the count, and makes it valid for an
    // empty list too.
    pointers[sources.size()] = nullptr;
    list->cid = pointers;
    list->cid_count = static_cast<int32_t>(sources.size());
    return list;
}


// The ownership records know objects only as void pointers; the cast back is needed for the Device
// destructor to run.
void destroyDevice(void* device)
{
    delete static_cast<Device*>(device);
}

} // namespace

extern "C" int kyvraInitialize(void)
{
    ApiCall call("kyvraInitialize");
    Library& lib = call.lib();
    // A repeated call does not read the environment again, but it still counts as a call for the
    // fault rules.
    if (lib.initialized) {
        if (auto injected = call.injected())
            return call.finish(*injected);
        return call.finish(kOk, "already-initialized");
    }
    std::string detail;
    const int status = configureLibrary(lib, detail);
    // The call began before configureLibrary opened or changed the trace, so its tracing flag is
    // read again or its own line could be missed.
    call.refreshTracing();
    if (status != kOk)
        return call.finish(status, std::string(), detail);
    // Asked after the configuration because the rules come from it. A fault here leaves the
    // library uninitialised although its configuration was read.
    if (auto injected = call.injected())
        return call.finish(*injected);
    lib.initialized = true;
    return call.finish(kOk, "devices=" + std::to_string(lib.devices.sources().size()));
}

extern "C" int kyvraShutdown(void)
{
    {
        // The block ends the call, and so gives up the library lock, before the listing below; the
        // call's own trace line is written first.
        ApiCall call("kyvraShutdown");
        Library& lib = call.lib();
        if (auto injected = call.injected())
            return call.finish(*injected);
        if (!lib.initialized)
            return call.finish(kNotInitialized);
        // Nothing handed out is destroyed here. The free and close operations do not test this
        // flag, so the program can still release its objects afterwards.
        lib.initialized = false;
        lib.configurationStale = true;
        call.finish(kOk);
    }
    traceUnreleased("kyvraShutdown");
    return kOk;
}

extern "C" int kyvraEnumerateDeviceList(int flags, _KyvraDeviceList** list)
{
    ApiCall call("kyvraEnumerateDeviceList");
    call.arg("flags", flags);
    Library& lib = call.lib();
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (list == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the list pointer is null");
    if (!lib.initialized)
        return call.finish(kNotInitialized);
    // The rigs were loaded during kyvraInitialize, but a failure to load them surfaces here, with
    // the registry's own status and text.
    if (lib.devices.status() != kOk)
        return call.finish(lib.devices.status(), std::string(), lib.devices.error());
    _KyvraDeviceList* made = newDeviceList(lib.devices.sources());
    if (made == nullptr)
        return call.finish(kOutOfMemory);
    // destroyWithFree matches the malloc in newDeviceList: a single free releases the list, its
    // pointers and its texts, so a cid must not be used after the list is freed.
    const std::string name = handOut(Owned::DeviceList, made, destroyWithFree);
    *list = made;
    std::string results = "list=" + name + " count=" + std::to_string(made->cid_count);
    if (call.tracing()) {
        results += " cids=";
        for (int i = 0; i < made->cid_count; ++i)
            results += (i == 0 ? "" : ",") + std::string(made->cid[i]);
    }
    return call.finish(kOk, results);
}

extern "C" int kyvraFreeDeviceList(_KyvraDeviceList* list)
{
    ApiCall call("kyvraFreeDeviceList");
    call.handle("list", list);
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (list == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the list pointer is null");
    // Naming the expected kind keeps a device or image pointer from being taken back as a list.
    takeBack(list, {Owned::DeviceList}, "kyvraFreeDeviceList");
    return call.finish(kOk);
}

extern "C" int kyvraOpenDevice(const char* cid, KyvraDevice* device)
{
    ApiCall call("kyvraOpenDevice");
    call.arg("cid", cid == nullptr ? std::string("null") : std::string(cid));
    Library& lib = call.lib();
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (cid == nullptr || device == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the cid or the device pointer is null");
    if (!lib.initialized)
        return call.finish(kNotInitialized);
    const DeviceSource* source = lib.devices.find(cid);
    if (source == nullptr)
        return call.finish(kNoSuchDevice, std::string(), "no device has the cid '" + std::string(cid) + "'");
    return guarded(call, [&] {
        // The unique_ptr owns the device until it is registered: if the constructor or handOut
        // throws, the device is deleted, the caller's pointer stays unset and guarded turns the
        // exception into a status.
        auto opened = std::make_unique<Device>(*source, lib.fps, lib.numbering);
        const std::string name = handOut(Owned::Device, opened.get(), destroyDevice);
        *device = opened.release();
        return call.finish(kOk, "device=" + name);
    });
}

extern "C" int kyvraCloseDevice(KyvraDevice device)
{
    ApiCall call("kyvraCloseDevice");
    call.handle("device", device);
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (device == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the device handle is null");
    // Works after kyvraShutdown as well, since only the fault rules and a null handle are checked
    // before it.
    takeBack(device, {Owned::Device}, "kyvraCloseDevice");
    return call.finish(kOk);
}

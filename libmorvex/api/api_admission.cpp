/*
 * Decides whether a library call may go on, and finishes it with a status when it may not. The
 * device and module checks share admitCall and then look the handle up by kind before casting it.
 * releaseCall instead makes its own ApiCall, which holds the library's mutex until it returns.
 */
#include "api/api_admission.h"

#include "runtime/ownership.h"
#include "runtime/status.h"

namespace morvex {

namespace {

// Injected fault and initialised library: true when the call may go on.
bool admitCall(ApiCall& call, int& status, std::optional<int> id)
{
    if (auto injected = call.injected(id)) {
        status = call.finish(*injected);
        return false;
    }
    if (!call.lib().initialized) {
        status = call.finish(kNotInitialized);
        return false;
    }
    return true;
}

} // namespace

Device* admitDeviceCall(ApiCall& call, KyvraDevice device, int& status, std::optional<int> id)
{
    if (!admitCall(call, status, id))
        return nullptr;
    // The cast below checks nothing, so isOut must first confirm both that the handle is out and
    // that it is a device.
    if (device == nullptr || !isOut(device, Owned::Device)) {
        status = call.finish(kInvalidHandle, std::string(), "the device handle is not an open device");
        return nullptr;
    }
    return static_cast<Device*>(device);
}

int releaseCall(const char* operation, const char* traceKey, const char* what, const void* object, Owned kind)
{
    ApiCall call(operation);
    call.handle(traceKey, object);
    // Comes before takeBack, so after an injected failure the object is still out and can be
    // released again.
    if (auto injected = call.injected())
        return call.finish(*injected);
    // Unlike admitCall, nothing here asks for an initialised library, so an object can still be
    // released after shutdown.
    if (object == nullptr)
        return call.finish(kInvalidArgument, std::string(), std::string("the ") + what + " is null");
    takeBack(object, {kind}, operation);
    return call.finish(kOk);
}

ModuleHandle* admitModuleCall(ApiCall& call, KyvraModule module, int& status, std::optional<int> id)
{
    if (!admitCall(call, status, id))
        return nullptr;
    if (module == nullptr || !isOut(module, Owned::Module)) {
        status = call.finish(kInvalidHandle, std::string(), "the module handle is not a module of this library");
        return nullptr;
    }
    return static_cast<ModuleHandle*>(module);
}

} // namespace morvex

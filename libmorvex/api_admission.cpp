/*
 * Decides whether a device or module operation may start. Both entry points go through admitCall
 * and then look the handle up under its own kind of ownership; a refusal has already passed
 * through call.finish, so the operation only returns the status it was given.
 */
#include "api_admission.h"

#include "ownership.h"
#include "status.h"

namespace morvex {

namespace {

// Injected fault and initialised library: true when the call may go on.
bool admitCall(ApiCall& call, int& status, std::optional<int> id)
{
    // kyvraShutdown leaves the fault rules loaded, so a rule can still replace kNotInitialized
    // here.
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
    if (device == nullptr || !isOut(device, Owned::Device)) {
        status = call.finish(kInvalidHandle, std::string(), "the device handle is not an open device");
        return nullptr;
    }
    // The cast relies on the isOut test for Owned::Device above, since the handle itself carries
    // no type.
    return static_cast<Device*>(device);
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

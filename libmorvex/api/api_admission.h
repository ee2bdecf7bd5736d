// The checks a device or module operation makes before it does its work,
// always in this order: an injected fault, an initialised library, a handle
// of this library that is still out. Each returns the object behind the
// handle, or null with the call already finished and its status in `status`.
#pragma once

#include <optional>

#include "api/api_context.h"
#include "api/module_registry.h"
#include "runtime/ownership.h"
#include "sim/device.h"

namespace morvex {

Device* admitDeviceCall(ApiCall& call, KyvraDevice device, int& status, std::optional<int> id = std::nullopt);
// A release operation (kyvraFreeDeviceList, kyvraCloseDevice,
// kyvraFreeImage, kyvraReleaseModule): an injected fault, then a null
// handle (kInvalidArgument, "the <what> is null"), then takeBack, which
// aborts on an ownership fault.
int releaseCall(const char* operation, const char* traceKey, const char* what, const void* object, Owned kind);

ModuleHandle* admitModuleCall(ApiCall& call, KyvraModule module, int& status, std::optional<int> id = std::nullopt);

} // namespace morvex

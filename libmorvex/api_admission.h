// The checks a device or module operation makes before it does its work,
// always in this order: an injected fault, an initialised library, a handle
// of this library that is still out. Each returns the object behind the
// handle, or null with the call already finished and its status in `status`.
#pragma once

#include <optional>

#include "api_context.h"
#include "device.h"
#include "module_registry.h"

namespace morvex {

Device* admitDeviceCall(ApiCall& call, KyvraDevice device, int& status, std::optional<int> id = std::nullopt);
ModuleHandle* admitModuleCall(ApiCall& call, KyvraModule module, int& status, std::optional<int> id = std::nullopt);

} // namespace morvex

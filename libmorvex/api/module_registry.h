// The processing modules the library can make, by kind and class name.
#pragma once

#include <memory>
#include <string>

#include "imaging/module.h"

namespace morvex {

// A made module as the program holds it: its handle points at this.
struct ModuleHandle {
    std::string className;
    std::unique_ptr<Module> module;
    int configuredCount = 0; // images compute reads, once configure succeeded
};

// kOk and a new module, or kUnknownModule with `detail` saying why (a kind
// and class name that do not belong together, or a module this build
// cannot make).
int makeModule(int kind, const std::string& className, std::unique_ptr<ModuleHandle>& handle, std::string& detail);

} // namespace morvex

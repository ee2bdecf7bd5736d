// The processing modules the library can make, by kind and class name.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "imaging/module.h"

namespace morvex {

// A made module as the program holds it: its handle points at this.
struct ModuleHandle {
    std::string className;
    std::unique_ptr<Module> module;
    int configuredCount = 0; // images compute reads, once configure succeeded
    // Held while the module filters or stitches, which it does without the
    // library lock: two such calls on one module still take turns.
    std::mutex working;
};

// kOk and a new module, or kUnknownModule with `detail` saying why (a kind
// and class name that do not belong together, or a module this build
// cannot make).
int makeModule(int kind, const std::string& className, std::unique_ptr<ModuleHandle>& handle, std::string& detail);

} // namespace morvex

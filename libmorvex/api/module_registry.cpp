/*
 * Turns a kind number and a class name into a new module inside a handle. A constant table pairs
 * the two with a factory; makeModule looks the kind up, checks the name against the same row and
 * only then calls the factory.
 */
#include "api/module_registry.h"

#include "blender/blender.h"
#include "imaging/filter_modules.h"
#include "runtime/status.h"

namespace morvex {

namespace {

struct ModuleKind {
    int kind;
    const char* className;
    std::unique_ptr<Module> (*factory)();
};

const ModuleKind kModuleKinds[] = {
    {KYVRA_DEBAYER_FILTER, "dbf", makeDebayerFilter},
    {KYVRA_IMAGE_FILTER, "imf", makeImageFilter},
    {KYVRA_BLENDER, "cylb", makeCylindricalBlender},
};

} // namespace

int makeModule(int kind, const std::string& className, std::unique_ptr<ModuleHandle>& handle, std::string& detail)
{
    // The first row with the kind decides the outcome, so a second row of the same kind would not
    // be reached.
    for (const ModuleKind& entry : kModuleKinds) {
        if (entry.kind != kind)
            continue;
        if (className != entry.className) {
            detail = "kind " + std::to_string(kind) + " is class '" + entry.className + "', not '" + className + "'";
            return kUnknownModule;
        }
        std::unique_ptr<Module> module = entry.factory();
        if (!module) {
            detail = std::string("module '") + entry.className + "' is not available in this build";
            return kUnknownModule;
        }
        // The handle is filled last: a refusal above leaves the caller's handle untouched and only
        // sets detail.
        handle = std::make_unique<ModuleHandle>();
        handle->className = className;
        handle->module = std::move(module);
        return kOk;
    }
    // The kinds in this text are written by hand and have to follow kModuleKinds.
    detail = "no module kind " + std::to_string(kind) + " (kinds: 3 \"dbf\", 4 \"imf\", 6 \"cylb\")";
    return kUnknownModule;
}

} // namespace morvex

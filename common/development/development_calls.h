// The library calls of the development, checked. A call that fails throws
// LibraryFailure, which the public calls of the development catch (guarded)
// and return as their LibraryProblem; nothing here prints or ends the
// process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kyvra.h"
#include "development/library_problem.h"

struct LibraryFailure {
    LibraryProblem problem;
};

// Runs one step of library calls: a library failure on the way ends it and
// is what it returns.
template <typename Step>
std::optional<LibraryProblem> guarded(Step step)
{
    try {
        step();
    } catch (const LibraryFailure& failure) {
        return failure.problem;
    }
    return std::nullopt;
}

// Throws the LibraryFailure of a status other than success.
void checkStatus(int status);
// Throws the LibraryFailure of a call that answered success but delivered
// nothing: `call` names the call, `what` says what is missing ("compute
// delivered no image").
[[noreturn]] void throwNothingDelivered(const char* call, const std::string& what);

// Module handles live in shared holders that release them with kyvraReleaseModule.
using ModuleHolder = std::shared_ptr<void>;
// Records made by the library, released with kyvraFreeImage.
using ImageHolder = std::shared_ptr<_KyvraImage>;

// A new module of `kind` and class `className`, in its holder.
ModuleHolder constructModule(int kind, const char* className);

// The operation tables of a module, looked up anew on every use.
const KyvraParametersTable& parametersInterface(const ModuleHolder& module);
const KyvraImageFilterTable& imageFilterInterface(const ModuleHolder& module);
const KyvraBlendTable& blendInterface(const ModuleHolder& module);

// filterImage of the module's image filter interface; the new record comes
// back in a holder with kyvraFreeImage as deleter.
ImageHolder filterWith(const ModuleHolder& module, const ImageHolder& input);

// Storage for one record built by the program over its own pixels, held with
// kyvraFree as deleter.
std::shared_ptr<_KyvraImage> allocateRecord();

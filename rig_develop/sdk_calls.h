// Checked calls into the device library for rig_develop. Every failure ends
// the process with one "Kyvra API Error: " line on standard error, but the
// library's out-of-memory status, which throws std::bad_alloc as running out
// of memory in the program does (sdk_error.h).
#pragma once

#include <memory>

#include "kyvra.h"

// The long-form reporter: the library's text for the status, then abort;
// std::bad_alloc for the out-of-memory status.
[[noreturn]] void reportError(int code);

// For calls that answered success but left their result empty: the same
// opening words, naming the call instead of a status, then abort.
[[noreturn]] void reportMissingResult(const char* what);

// Hands a non-zero status to reportError.
void checkStatus(int status);

// Module handles live in shared holders that release them with kyvraReleaseModule.
using ModuleHolder = std::shared_ptr<void>;
// Records made by the library, released with kyvraFreeImage.
using ImageHolder = std::shared_ptr<_KyvraImage>;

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

// Processing modules: construction, interfaces, release, and the operation
// tables whose entries check the module handle, trace the call and apply
// the fault rules before the module does its work.
#include <optional>

#include "api/api_admission.h"
#include "api/api_context.h"
#include "api/boundary.h"
#include "api/module_registry.h"
#include "runtime/ownership.h"
#include "runtime/status.h"

using namespace morvex;

namespace {

// The release function stored with each module handed out; it must delete the type that
// constructModule put in.
void destroyModule(void* handle)
{
    delete static_cast<ModuleHandle*>(handle);
}

// Looks the handle up before casting it, so a pointer that is not out as a module gives null
// instead of being used. It neither finishes the call nor sets a status, which makes it fit for
// use ahead of admitModuleCall.
ModuleHandle* moduleOf(KyvraModule handle)
{
    return handle != nullptr && isOut(handle, Owned::Module) ? static_cast<ModuleHandle*>(handle) : nullptr;
}

// The values 640 and 480 become "640,480"; a count of 0 or less gives an empty text.
std::string joinInts(const int* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ",") + std::to_string(values[i]);
    return text;
}

// A module said kOk: its output must be a record it just made. The
// program gets it once the call's trace line is ready.
int deliverOutput(ApiCall& call, int status, Module& module, _KyvraImage* made, _KyvraImage** out)
{
    // On a refusal the module's reason is passed on, and neither `made` nor the program's out
    // pointer is touched.
    if (status != kOk)
        return call.finish(status, std::string(), module.takeRefusal());
    // The pointer is checked against the records handed out, so a module that reports success with
    // null, or with something that is not an image record, turns into kFailed here.
    if (made == nullptr || !isOut(made, Owned::Image))
        return call.finish(kFailed, std::string(), "the module delivered no image record");
    // From here the record is released if describing it throws. The program's pointer is written
    // after that, when only the non-throwing finish() is left.
    ReleaseOnFailure record(made, destroyWithFree);
    const std::string results = call.tracing() ? "out=" + describeImage(made) : std::string();
    *out = record.handOver<_KyvraImage>();
    return call.finish(kOk, results);
}

// The module's own reason for refusing a value, or for an id it lacks.
std::string refusalOf(ModuleHandle& handle, int status, int id)
{
    // The module's own words win. Only an unknown id without any words gets a made-up reason, such
    // as "module 'X' has no value 7"; other statuses may go out with an empty one.
    std::string why = handle.module->takeRefusal();
    if (why.empty() && status == kUnknownValue)
        why = "module '" + handle.className + "' has no value " + std::to_string(id);
    return why;
}

// A module's work (its values, its configuration, filtering and stitching)
// runs without the library lock, one call of a module at a time: it uses
// nothing of the library's but the module itself and the caller's records
// and arrays, and a device read on another thread must never wait for it (a
// capture that develops its newest frame set for a preview reads on
// meanwhile, and the blender's configuration takes seconds on a slow machine).
// The work runs at the caller's process's priority, OpenCV's loops inside it
// included: a caller that wants it to cost others nothing runs it in a
// process of its own at a low priority.
template <typename Work>
int moduleWork(ApiCall& call, ModuleHandle& handle, Work&& work)
{
    return call.withoutLock([&] {
        std::lock_guard<std::mutex> working(handle.working);
        return work();
    });
}

int moduleGetValuei(KyvraModule module, int id, int* value)
{
    ApiCall call("getValuei");
    call.handle("module", module).arg("id", id);
    int status = kOk;
    ModuleHandle* handle = admitModuleCall(call, module, status, id);
    if (handle == nullptr)
        return status;
    if (value == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the value pointer is null");
    const int result = moduleWork(call, *handle, [&] { return handle->module->getValuei(id, value); });
    if (result != kOk)
        return call.finish(result, std::string(), refusalOf(*handle, result, id));
    return call.finish(result, "value=" + std::to_string(*value));
}

int moduleSetValuei(KyvraModule module, int id, int value)
{
    ApiCall call("setValuei");
    call.handle("module", module).arg("id", id).arg("value", value);
    int status = kOk;
    ModuleHandle* handle = admitModuleCall(call, module, status, id);
    if (handle == nullptr)
        return status;
    const int result = moduleWork(call, *handle, [&] { return handle->module->setValuei(id, value); });
    return call.finish(result, std::string(), result == kOk ? std::string() : refusalOf(*handle, result, id));
}

int moduleFilterImage(KyvraModule module, _KyvraImage* in, _KyvraImage** out)
{
    ApiCall call("filterImage");
    call.handle("module", module);
    if (call.tracing())
        call.arg("in", describeImage(in));
    int status = kOk;
    ModuleHandle* handle = admitModuleCall(call, module, status);
    if (handle == nullptr)
        return status;
    if (in == nullptr || out == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the input record or the out pointer is null");
    _KyvraImage* made = nullptr;
    status = moduleWork(call, *handle, [&] { return handle->module->filterImage(*in, &made); });
    return deliverOutput(call, status, *handle->module, made, out);
}

int moduleConfigure(KyvraModule module, int n, const int* widths, const int* heights, double** D, double** K,
                    double** R, double** T)
{
    ApiCall call("configure");
    call.handle("module", module).arg("n", n);
    const bool arraysGiven = widths != nullptr && heights != nullptr && D != nullptr && K != nullptr &&
                             R != nullptr && T != nullptr;
    if (call.tracing() && arraysGiven && n > 0 && n <= KYVRA_MAX_SENSORS)
        call.arg("widths", joinInts(widths, n)).arg("heights", joinInts(heights, n));
    int status = kOk;
    ModuleHandle* handle = admitModuleCall(call, module, status);
    if (handle == nullptr)
        return status;
    if (n > 0 && !arraysGiven)
        return call.finish(kInvalidArgument, std::string(), "an array of configure is null");
    const int result =
        moduleWork(call, *handle, [&] { return handle->module->configure(n, widths, heights, D, K, R, T); });
    if (result == kOk)
        handle->configuredCount = n;
    return call.finish(result, std::string(), result == kOk ? std::string() : handle->module->takeRefusal());
}

int moduleCompute(KyvraModule module, _KyvraImage** images, _KyvraImage** out)
{
    ApiCall call("compute");
    call.handle("module", module);
    ModuleHandle* handle = moduleOf(module);
    if (call.tracing() && handle != nullptr && images != nullptr) {
        std::string list;
        for (int i = 0; i < handle->configuredCount; ++i)
            list += (i == 0 ? "" : ",") + describeImage(images[i]);
        call.arg("images", list);
    }
    int status = kOk;
    handle = admitModuleCall(call, module, status);
    if (handle == nullptr)
        return status;
    if (images == nullptr || out == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the image array or the out pointer is null");
    _KyvraImage* made = nullptr;
    status = moduleWork(call, *handle, [&] { return handle->module->compute(images, &made); });
    return deliverOutput(call, status, *handle->module, made, out);
}

} // namespace

// The module table entries, each through the boundary.
extern "C" {

// These entries have C linkage to suit the function pointers of the tables, and are static because
// programs reach them through a table and not by name.
static int tableGetValuei(KyvraModule module, int id, int* value)
{
    return atBoundary("getValuei", [&] { return moduleGetValuei(module, id, value); });
}

static int tableSetValuei(KyvraModule module, int id, int value)
{
    return atBoundary("setValuei", [&] { return moduleSetValuei(module, id, value); });
}

static int tableFilterImage(KyvraModule module, _KyvraImage* in, _KyvraImage** out)
{
    return atBoundary("filterImage", [&] { return moduleFilterImage(module, in, out); });
}

static int tableConfigure(KyvraModule module, int n, const int* widths, const int* heights, double** D, double** K,
                          double** R, double** T)
{
    return atBoundary("configure", [&] { return moduleConfigure(module, n, widths, heights, D, K, R, T); });
}

static int tableCompute(KyvraModule module, _KyvraImage** images, _KyvraImage** out)
{
    return atBoundary("compute", [&] { return moduleCompute(module, images, out); });
}

} // extern "C"

namespace {

// The initialisers are positional, so their order must follow the members of the table types. The
// tables have static storage and hold nothing about a single module: the module comes in as the
// first argument of each entry, so all modules share them.
const KyvraParametersTable kParametersTable = {tableGetValuei, tableSetValuei};
const KyvraImageFilterTable kImageFilterTable = {tableFilterImage};
const KyvraBlendTable kBlendTable = {tableConfigure, tableCompute};

// Says only which table belongs to an id, or null for an unknown one. Whether a given module
// offers it is asked separately in getInterface.
const void* tableOf(int interfaceId)
{
    switch (interfaceId) {
    case KYVRA_PARAMETERS_INTERFACE:
        return &kParametersTable;
    case KYVRA_IMAGE_FILTER_INTERFACE:
        return &kImageFilterTable;
    case KYVRA_BLEND_INTERFACE:
        return &kBlendTable;
    default:
        return nullptr;
    }
}

} // namespace

static int constructModule(int kind, const char* class_name, KyvraModule* module)
{
    ApiCall call("kyvraConstructModule");
    call.arg("kind", kind).arg("class", class_name == nullptr ? std::string("null") : std::string(class_name));
    Library& lib = call.lib();
    // The kind serves as the id for the fault rules, so a rule can be matched against the kind of
    // module being made.
    if (auto injected = call.injected(kind))
        return call.finish(*injected);
    if (!lib.initialized)
        return call.finish(kNotInitialized);
    if (class_name == nullptr || module == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the class name or the module pointer is null");
    std::unique_ptr<ModuleHandle> handle;
    std::string detail;
    const int status = makeModule(kind, class_name, handle, detail);
    if (status != kOk)
        return call.finish(status, std::string(), detail);
    // Ownership moves from the unique_ptr to the guard, whose release function is the same one
    // handOut records. The handle is written to the program's pointer only once the trace text
    // exists.
    ReleaseOnFailure made(handle.release(), destroyModule);
    const std::string results = "module=" + handOut(Owned::Module, made.get(), destroyModule);
    *module = made.handOver<ModuleHandle>();
    return call.finish(kOk, results);
}

static int getInterface(KyvraModule module, int interface_id, void** table)
{
    ApiCall call("kyvraGetInterface");
    call.handle("module", module).arg("id", interface_id);
    int status = kOk;
    ModuleHandle* handle = admitModuleCall(call, module, status, interface_id);
    if (handle == nullptr)
        return status;
    if (table == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the table pointer is null");
    const void* found = tableOf(interface_id);
    // Both tests are needed: the id must have a table, and this module must support it. Otherwise
    // a program could get a table whose calls the module does not serve.
    if (found == nullptr || !handle->module->hasInterface(interface_id))
        return call.finish(kUnknownInterface, std::string(),
                           "module '" + handle->className + "' has no interface " + std::to_string(interface_id));
    *table = const_cast<void*>(found);
    // The table is not handed out like a record or a module, so the program has nothing to release
    // for it.
    return call.finish(kOk);
}

static int releaseModule(KyvraModule module)
{
    return releaseCall("kyvraReleaseModule", "module", "module handle", module, Owned::Module);
}

// The exported operations, each through the boundary.
extern "C" int kyvraConstructModule(int kind, const char* class_name, KyvraModule* module)
{
    return atBoundary("kyvraConstructModule", [&] { return constructModule(kind, class_name, module); });
}

extern "C" int kyvraGetInterface(KyvraModule module, int interface_id, void** table)
{
    return atBoundary("kyvraGetInterface", [&] { return getInterface(module, interface_id, table); });
}

extern "C" int kyvraReleaseModule(KyvraModule module)
{
    return atBoundary("kyvraReleaseModule", [&] { return releaseModule(module); });
}

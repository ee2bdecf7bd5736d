// Reading frame sets and releasing image records.
#include <optional>
#include <vector>

#include "api/api_admission.h"
#include "api/api_context.h"
#include "api/boundary.h"
#include "runtime/ownership.h"
#include "runtime/status.h"
#include "sim/device.h"

using namespace morvex;

static int deviceReadData(KyvraDevice device, int count, const int* types, void* reserved, _KyvraImage** images,
                          int flags)
{
    ApiCall call("kyvraDeviceReadData");
    call.handle("device", device).arg("count", count);
    if (call.tracing() && types != nullptr && count > 0 && count <= 1000) {
        std::string list;
        for (int k = 0; k < count; ++k)
            list += (k == 0 ? "" : ",") + std::to_string(types[k]);
        call.arg("types", list);
    }
    call.arg("flags", flags);
    int admission = kOk;
    Device* open = admitDeviceCall(call, device, admission);
    if (open == nullptr)
        return admission;
    if (count < 0)
        return call.finish(kInvalidArgument, std::string(), "negative count " + std::to_string(count));
    if (count > 0 && (types == nullptr || images == nullptr))
        return call.finish(kInvalidArgument, std::string(), "the type or image array is null");
    if (reserved != nullptr)
        return call.finish(kInvalidArgument, std::string(), "the fourth argument must be null");
    std::string detail;
    int status = open->checkTypes(count, types, detail);
    if (status != kOk)
        return call.finish(status, std::string(), detail);
    // Waiting for the frame set does not keep other calls out: reads of
    // other devices wait at the same time. The device itself stays open,
    // as closing it during its own read is the program's fault.
    // The sixth argument 0 asks not to wait; any other value waits for the
    // next frame set up to kReadTimeout, as a camera's blocking read does.
    const bool wait = flags != 0;
    const std::optional<int64_t> index = call.withoutLock([&] { return open->nextFrameSet(wait); });
    if (!index)
        return call.finish(kNoData, std::string(),
                           wait ? "no frame set within " + std::to_string(kReadTimeout.count()) + " ms"
                                : std::string("no frame set ready, and the read was asked not to wait"));
    // Rendering neither: it touches only this device and its new records,
    // so the other threads' calls (a writer releasing the frame set before,
    // a module developing one) need not wait the whole rendering for the
    // library lock.
    std::vector<ReleaseOnFailure> made;
    status = call.withoutLock([&] { return open->render(*index, count, types, made, detail); });
    if (status != kOk)
        return call.finish(status, std::string(), detail);
    std::string results;
    if (call.tracing()) {
        results = "images=";
        for (int k = 0; k < count; ++k)
            results += (k == 0 ? "" : ",") + traceName(made[static_cast<size_t>(k)].get());
        if (count > 0)
            results += " index=" + std::to_string(*index);
    }
    for (int k = 0; k < count; ++k)
        images[k] = made[static_cast<size_t>(k)].handOver<_KyvraImage>();
    return call.finish(kOk, results);
}

static int freeImage(_KyvraImage* image)
{
    return releaseCall("kyvraFreeImage", "image", "image pointer", image, Owned::Image);
}

// The exported operations, each through the boundary.
extern "C" int kyvraDeviceReadData(KyvraDevice device, int count, const int* types, void* reserved,
                                   _KyvraImage** images, int flags)
{
    return atBoundary("kyvraDeviceReadData",
                      [&] { return deviceReadData(device, count, types, reserved, images, flags); });
}

extern "C" int kyvraFreeImage(_KyvraImage* image)
{
    return atBoundary("kyvraFreeImage", [&] { return freeImage(image); });
}

// Reading frame sets and releasing image records.
#include "api_admission.h"
#include "api_context.h"
#include "device.h"
#include "ownership.h"
#include "status.h"

using namespace morvex;

extern "C" int kyvraDeviceReadData(KyvraDevice device, int count, const int* types, void* reserved,
                                   _KyvraImage** images, int flags)
{
    ApiCall call("kyvraDeviceReadData");
    call.handle("device", device).arg("count", count);
    // The trace reads types before the arguments are checked, so it does its own tests for null
    // and for the count; above 1000 entries the list is left out of the line.
    if (call.tracing() && types != nullptr && count > 0 && count <= 1000) {
        std::string list;
        for (int k = 0; k < count; ++k)
            list += (k == 0 ? "" : ",") + std::to_string(types[k]);
        call.arg("types", list);
    }
    call.arg("flags", flags);
    int admission = kOk;
    // Admission comes before the argument checks: a closed device with a negative count yields
    // kInvalidHandle, not kInvalidArgument.
    Device* open = admitDeviceCall(call, device, admission);
    if (open == nullptr)
        return admission;
    if (count < 0)
        return call.finish(kInvalidArgument, std::string(), "negative count " + std::to_string(count));
    // A count of 0 is accepted, and then both arrays may be null.
    if (count > 0 && (types == nullptr || images == nullptr))
        return call.finish(kInvalidArgument, std::string(), "the type or image array is null");
    if (reserved != nullptr)
        return call.finish(kInvalidArgument, std::string(), "the fourth argument must be null");
    return guarded(call, [&] {
        std::string detail;
        const int status = open->read(count, types, images, detail);
        if (status != kOk)
            return call.finish(status, std::string(), detail);
        std::string results;
        if (call.tracing()) {
            results = "images=";
            for (int k = 0; k < count; ++k)
                results += (k == 0 ? "" : ",") + traceName(images[k]);
            // With a count of 0 there is no images[0] to take the index from.
            if (count > 0)
                results += " index=" + std::to_string(images[0]->index);
        }
        return call.finish(kOk, results);
    });
}

extern "C" int kyvraFreeImage(_KyvraImage* image)
{
    ApiCall call("kyvraFreeImage");
    call.handle("image", image);
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (image == nullptr)
        return call.finish(kInvalidArgument, std::string(), "the image pointer is null");
    // The library need not be initialised, so images outlive kyvraShutdown and can be freed after
    // it.
    takeBack(image, {Owned::Image}, "kyvraFreeImage");
    return call.finish(kOk);
}

// rig_capture: records a rig into the working directory: device_info, then
// the raw image of every sensor of every frame set as a raw frame file,
// until SIGINT or SIGTERM ends the capture after a complete frame set.
#include <cstdlib>
#include <string>

#include "capture_loop.h"
#include "kyvra.h"
#include "messages.h"
#include "recording_layout.h"
#include "sdk_error.h"
#include "stop_request.h"

namespace {

void check(int status)
{
    if (status != KYVRA_SUCCESS)
        reportSdkError(status);
}

// Exit status when a raw frame file cannot be written.
constexpr int kExitWriteFailed = 3;

} // namespace

int main(int argc, char** argv)
{
    // From the start, so that a stop during start-up still ends with a
    // complete device_info and an orderly release.
    installStopHandlers();

    const int deviceIndex = argc > 1 ? std::atoi(argv[1]) : 0;

    check(kyvraInitialize());
    _KyvraDeviceList* list = nullptr;
    check(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list));
    printMessage(std::to_string(list->cid_count) + " devices found");
    for (int i = 0; i < list->cid_count; ++i)
        printMessage("device[" + std::to_string(i) + "]: cid = " + list->cid[i]);
    if (deviceIndex < 0 || deviceIndex >= list->cid_count) {
        printMessage("device index " + std::to_string(deviceIndex) + " out of range");
        return 1;
    }

    KyvraDevice device = nullptr;
    check(kyvraOpenDevice(list->cid[deviceIndex], &device));
    if (!saveDeviceInfo(device))
        return 1;
    int sensorCount = 0;
    check(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensorCount));

    CaptureLoop capture(device, sensorCount);
    const CaptureLoop::End end = capture.run();

    // Stopping is the normal end of a capture: release everything.
    kyvraCloseDevice(device);
    kyvraFreeDeviceList(list);
    kyvraShutdown();
    if (end == CaptureLoop::End::WriteFailed)
        return kExitWriteFailed;
    printMessage(capture.closingMessage());
    return 0;
}

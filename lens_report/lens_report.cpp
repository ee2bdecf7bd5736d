// lens_report: prints the calibration that a rig carries, sensor by sensor,
// then its four stitching parameters.
// Exit status 5 after "Out of memory while ..." or "Cannot start a thread
// while ...: <reason>" (see program_guard.h); 3 after "Cannot write to
// standard output: <reason>" (see result_output.h).

#include "device/device_session.h"
#include "device/device_values.h"
#include "kyvra.h"
#include "matstr.h"
#include "base/messages.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "base/result_output.h"
#include "device/sdk_error.h"

namespace {

// Exit status of a usage error.
constexpr int kUsageStatus = 2;

} // namespace

static int reportCalibration(int argc, char** argv)
{
    const ProgramStart start = startProgram(argc, argv, kProgramHelp, deviceIndexArguments(kUsageStatus));
    if (start.exitStatus)
        return *start.exitStatus;
    const int deviceIndex = deviceIndexOf(start.line);
    // "Kyvra API Error: <status>", after the lines already printed.
    setLibraryFailurePolicy({LibraryFailureForm::StatusOnly, true, nullptr});

    DeviceSession session;
    if (!session.hasDevice(deviceIndex)) {
        printMessage("No cameras found.");
        return 1;
    }

    KyvraDevice device = session.openDevice(deviceIndex);
    const int sensorCount = queryDeviceInt(device, KYVRA_SENSOR_COUNT);
    const int width = queryDeviceInt(device, KYVRA_SENSOR_WIDTH);
    const int height = queryDeviceInt(device, KYVRA_SENSOR_HEIGHT);

    // Each line is flushed as it is printed, so the lines printed before a
    // later failure stay on standard output, and a reader that has gone is
    // found at the next line: the report stops there and releases the rig as
    // at its normal end, before it says why.
    const auto stopForOutput = [&session] {
        session.release();
        reportResultOutputFailure();
        return kExitOutputFailed;
    };
    if (!printResultLine("camera: %s", session.shownCid(deviceIndex).c_str()) || !printResultLine("%s", ""))
        return stopForOutput();

    for (int i = 0; i < sensorCount; ++i) {
        const SensorCalibration c = querySensorCalibration(device, i);
        const bool printed = printResultLine("sensor %i:", i) && printResultLine("  width = %i", width) &&
                             printResultLine("  height = %i", height) &&
                             printResultLine("  D = %s", matstr(1, 5, c.distortion).c_str()) &&
                             printResultLine("  K = %s", matstr(3, 3, c.intrinsics).c_str()) &&
                             printResultLine("  R = %s", matstr(3, 3, c.rotation).c_str()) &&
                             printResultLine("  T = %s", matstr(1, 3, c.translation).c_str());
        if (!printed)
            return stopForOutput();
    }
    if (!printResultLine("%s", ""))
        return stopForOutput();

    const int radius = queryDeviceInt(device, KYVRA_STITCHING_RADIUS);
    const int rotationOffset = queryDeviceInt(device, KYVRA_STITCHING_ROTATION);
    const int scaleWidth = queryDeviceInt(device, KYVRA_STITCHING_SCALEWIDTH);
    const int crop = queryDeviceInt(device, KYVRA_STITCHING_CROP);
    if (!printResultLine("stitching_radius: %i", radius) || !printResultLine("stitching_rotation: %i", rotationOffset) ||
        !printResultLine("stitching_scalewidth: %i", scaleWidth) || !printResultLine("stitching_crop: %i", crop))
        return stopForOutput();
    return 0; // the session releases the rig

}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, reportCalibration, "reading the calibration");
}

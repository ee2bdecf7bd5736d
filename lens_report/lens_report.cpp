// lens_report: prints the calibration that a rig carries, sensor by sensor,
// then its four stitching parameters.
// Exit status 5 after "Out of memory while ..." or "Cannot start a thread
// while ...: <reason>" (see program_guard.h); 3 after "Cannot write to
// standard output: <reason>" (see result_output.h).
#include <cstdio>

#include "device_session.h"
#include "device_values.h"
#include "kyvra.h"
#include "matstr.h"
#include "program_guard.h"
#include "program_help.h"
#include "result_output.h"
#include "sdk_error.h"

namespace {

// Exit status of a usage error.
constexpr int kUsageStatus = 2;

// Prints "Kyvra API Error: <status>" and aborts, releasing nothing.
[[noreturn]] void reportError(int status)
{
    std::fflush(stdout);
    reportSdkStatus(status);
}

int queryInt(KyvraDevice device, int id)
{
    return queryDeviceInt(device, id, reportError);
}

template <size_t N>
void queryReals(KyvraDevice device, int id, double (&values)[N])
{
    queryDeviceReals(device, id, values, reportError);
}

} // namespace

static int reportCalibration(int argc, char** argv)
{
    const ProgramStart start = startProgram(argc, argv, kProgramHelp, deviceIndexArguments(kUsageStatus));
    if (start.exitStatus)
        return *start.exitStatus;
    const int deviceIndex = deviceIndexOf(start.line);

    DeviceSession session(reportError);
    if (!session.hasDevice(deviceIndex)) {
        std::fprintf(stderr, "No cameras found.\n");
        return 1;
    }

    KyvraDevice device = session.openDevice(deviceIndex);
    const int sensorCount = queryInt(device, KYVRA_SENSOR_COUNT);
    const int width = queryInt(device, KYVRA_SENSOR_WIDTH);
    const int height = queryInt(device, KYVRA_SENSOR_HEIGHT);

    // Each line is flushed as it is printed, so the lines printed before a
    // later failure stay on standard output, and a reader that has gone is
    // found at the next line: the report stops there and releases the rig as
    // at its normal end.
    const auto stopForOutput = [&session] {
        session.closeDevice();
        session.freeDeviceList();
        session.shutdown();
        reportResultOutputFailure();
        return kExitOutputFailed;
    };
    if (!printResultLine("camera: %s", session.shownCid(deviceIndex).c_str()) || !printResultLine("%s", ""))
        return stopForOutput();

    for (int i = 0; i < sensorCount; ++i) {
        double distortion[KYVRA_DISTORTION_COUNT];
        double intrinsics[KYVRA_INTRINSICS_COUNT];
        double rotation[KYVRA_ROTATION_COUNT];
        double translation[KYVRA_TRANSLATION_COUNT];
        queryReals(device, KYVRA_SENSOR_DISTORTION_COEFFS0 + i, distortion);
        queryReals(device, KYVRA_SENSOR_INTRINSICS0 + i, intrinsics);
        queryReals(device, KYVRA_SENSOR_ROTATION0 + i, rotation);
        queryReals(device, KYVRA_SENSOR_TRANSLATION0 + i, translation);
        const bool printed = printResultLine("sensor %i:", i) && printResultLine("  width = %i", width) &&
                             printResultLine("  height = %i", height) &&
                             printResultLine("  D = %s", matstr(1, 5, distortion).c_str()) &&
                             printResultLine("  K = %s", matstr(3, 3, intrinsics).c_str()) &&
                             printResultLine("  R = %s", matstr(3, 3, rotation).c_str()) &&
                             printResultLine("  T = %s", matstr(1, 3, translation).c_str());
        if (!printed)
            return stopForOutput();
    }
    if (!printResultLine("%s", ""))
        return stopForOutput();

    const int radius = queryInt(device, KYVRA_STITCHING_RADIUS);
    const int rotationOffset = queryInt(device, KYVRA_STITCHING_ROTATION);
    const int scaleWidth = queryInt(device, KYVRA_STITCHING_SCALEWIDTH);
    const int crop = queryInt(device, KYVRA_STITCHING_CROP);
    if (!printResultLine("stitching_radius: %i", radius) || !printResultLine("stitching_rotation: %i", rotationOffset) ||
        !printResultLine("stitching_scalewidth: %i", scaleWidth) || !printResultLine("stitching_crop: %i", crop))
        return stopForOutput();

    session.closeDevice();
    session.freeDeviceList();
    session.shutdown();
    return 0;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, reportCalibration, "reading the calibration");
}

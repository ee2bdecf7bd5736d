// rig_capture: records a rig into the working directory: device_info, then
// the raw image of every sensor of every frame set as a raw frame file,
// until SIGINT, SIGTERM or SIGHUP ends the capture after a complete frame
// set. It records only into a directory that holds no recording yet.
// Exit status 5 after "Out of memory while ..." or "Cannot start a thread
// while ...: <reason>" (see program_guard.h); the files already complete stay.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <optional>
#include <string>

#include "capture_directory.h"
#include "capture_loop.h"
#include "capture_options.h"
#include "capture_queue_size.h"
#include "device_session.h"
#include "kyvra.h"
#include "messages.h"
#include "printable_text.h"
#include "preview_server.h"
#include "preview_worker.h"
#include "opencv_threads.h"
#include "program_guard.h"
#include "program_help.h"
#include "recording_layout.h"
#include "rig_values.h"
#include "sdk_error.h"
#include "stop_request.h"

namespace {

void check(int status)
{
    if (status != KYVRA_SUCCESS)
        reportSdkError(status);
}

// Exit status when a raw frame file cannot be written; 1 is for a start that
// cannot go on (another capture in the directory, a device index out of
// range, a device_info that cannot be created).
constexpr int kExitWriteFailed = 3;

} // namespace

static int capture(int argc, char** argv)
{
    runOpenCvLoopsOnProgramThreads();
    if (const std::optional<int> answered = answerHelpOrVersion(argc, argv, kProgramHelp))
        return *answered;
    std::string usageError;
    const std::optional<CaptureOptions> options = parseCaptureOptions(argc, argv, usageError);
    if (!options) {
        printMessage(usageError + " (rig_capture --help tells the usage)");
        return 1;
    }
    // From the start, so that a stop during start-up still ends with a
    // complete device_info and an orderly release.
    installStopHandlers();

    // One capture per directory, decided before anything is written: two
    // rigs recorded into one directory would mix their frame files.
    CaptureDirectoryLock directoryLock;
    const CaptureDirectoryLock::Outcome lock = directoryLock.acquire();
    if (lock == CaptureDirectoryLock::Outcome::TakenByAnother) {
        printMessage("A capture is already running in this directory");
        return 1;
    }
    if (lock == CaptureDirectoryLock::Outcome::Failed) {
        printMessage(std::string("Cannot lock this directory for the capture: ") + std::strerror(errno));
        return 1;
    }
    removeStalePartialFrameFiles();
    // A second recording in the same directory would mix its frame sets
    // with the first one's: the earlier recording is left untouched.
    std::string recorded;
    if (!findRecordingFile(recorded)) {
        printMessage(std::string("Cannot read this directory: ") + std::strerror(errno));
        return 1;
    }
    if (!recorded.empty()) {
        printMessage("This directory already holds a recording (" + printable(recorded) +
                     "): capture into an empty directory");
        return 1;
    }

    const std::optional<uint64_t> queueBytes = captureQueueBytes();
    if (!queueBytes) {
        printMessage(badQueueSizeLine());
        return 1;
    }

    // The preview listens before the rig is opened: an address it cannot
    // have ends the start with nothing recorded.
    PreviewExchange exchange;
    std::unique_ptr<PreviewServer> preview;
    if (options->preview) {
        std::string error;
        preview = PreviewServer::start(exchange, *options->preview, error);
        if (!preview) {
            printMessage(error);
            return 1;
        }
        printMessage("Preview at " + printable(previewUrl(preview->address())));
        if (!preview->address().loopback)
            printMessage("Warning: the preview listens at " + printable(preview->address().address) +
                         ", not only this machine: anyone who can reach it can watch");
    }

    const int deviceIndex = options->deviceIndex;

    // Released in order on the early returns; after a capture the release
    // calls are made below.
    DeviceSession session(reportSdkError);
    printMessage(std::to_string(session.deviceCount()) + " devices found");
    for (int i = 0; i < session.deviceCount(); ++i)
        printMessage("device[" + std::to_string(i) + "]: cid = " + session.shownCid(i));
    if (!session.hasDevice(deviceIndex)) {
        printMessage("device index " + std::to_string(deviceIndex) + " out of range");
        return 1;
    }

    KyvraDevice device = session.openDevice(deviceIndex);
    DeviceInfoHeader rig;
    // The preview develops from the values just written, as rig_develop
    // will from the file.
    std::string deviceInfoText;
    if (!saveDeviceInfo(device, &rig, preview ? &deviceInfoText : nullptr))
        return 1;
    int sensorCount = 0;
    check(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensorCount));

    // A raw image of the sensors' size, one byte a pixel, as the rig said in
    // device_info: the capture maps memory for a few of them before it reads.
    const uint64_t expectedImageBytes = rig.sensorWidth > 0 && rig.sensorHeight > 0
                                            ? static_cast<uint64_t>(rig.sensorWidth) * static_cast<uint64_t>(rig.sensorHeight)
                                            : 0;
    std::unique_ptr<PreviewWorker> worker;
    if (preview) {
        preview->setSensorCount(sensorCount);
        worker = std::make_unique<PreviewWorker>(exchange, readRigValues(deviceInfoText));
    }
    CaptureLoop capture(device, sensorCount, *queueBytes, expectedImageBytes, worker ? &worker->offer() : nullptr,
                        preview ? &exchange : nullptr);
    const CaptureLoop::End end = capture.run();
    // Every viewer's stream ends now; the server and the worker are gone
    // before the rig and the library are released and the closing line is
    // said.
    preview.reset();
    worker.reset();

    // Stopping is the normal end of a capture: release everything.
    session.closeDevice();
    session.freeDeviceList();
    session.shutdown();
    if (end == CaptureLoop::End::WriteFailed)
        return kExitWriteFailed;
    printMessage(capture.closingMessage());
    return 0;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, capture, "capturing");
}

// rig_capture: records a rig into the working directory: device_info, then
// the raw image of every sensor of every frame set as a raw frame file,
// until SIGINT, SIGTERM or SIGHUP, the duration or the number of frame sets
// asked for, or the free-space limit ends the capture after a complete frame
// set; and checksums.xxh128, a checksum line for each file once it is whole.
// It records only into a directory that holds no recording yet.
// Exit status 5 after "Out of memory while ..." or "Cannot start a thread
// while ...: <reason>" (see program_guard.h); the files already complete stay.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/printable_text.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "base/stop_request.h"
#include "capture_directory.h"
#include "capture_loop.h"
#include "capture_options.h"
#include "capture_queue_size.h"
#include "device/device_session.h"
#include "device/sdk_error.h"
#include "files/file_digest.h"
#include "files/opencv_setup.h"
#include "free_space_watch.h"
#include "kyvra.h"
#include "preview_process.h"
#include "preview_sink.h"
#include "recording/ordered_output.h"
#include "recording/recording_layout.h"
#include "recording_sink.h"
#include "test_write_gate.h"

namespace {

// Exit status when a raw frame file cannot be written; 1 is for a start that
// cannot go on (another capture in the directory, a device index out of
// range, a device_info that cannot be created).
constexpr int kExitWriteFailed = 3;
// Exit status when the capture stopped, or did not start, for the free space
// it keeps (--min-free).
constexpr int kExitFreeSpaceLow = 4;

// Whether this directory may take the capture: false after the line that
// says why not. One capture per directory, decided before anything is
// written: two rigs recorded into one directory would mix their frame
// files, and a second recording would mix its frame sets with the first
// one's (the earlier recording is left untouched).
bool directoryTakesTheCapture(CaptureDirectoryLock& directoryLock)
{
    const CaptureDirectoryLock::Outcome lock = directoryLock.acquire();
    if (lock == CaptureDirectoryLock::Outcome::TakenByAnother) {
        printMessage("A capture is already running in this directory");
        return false;
    }
    if (lock == CaptureDirectoryLock::Outcome::Failed) {
        printMessage(std::string("Cannot lock this directory for the capture: ") + std::strerror(errno));
        return false;
    }
    removeStalePartialFrameFiles();
    std::string recorded;
    if (!findRecordingFile(recorded)) {
        printMessage(std::string("Cannot read this directory: ") + std::strerror(errno));
        return false;
    }
    if (!recorded.empty()) {
        printMessage("This directory already holds a recording (" + printable(recorded) +
                     "): capture into an empty directory");
        return false;
    }
    return true;
}

// The preview's process listening at `address`, with its lines; null after
// the line that says why it cannot listen.
std::unique_ptr<PreviewProcess> startPreview(const PreviewAddress& address)
{
    std::string error;
    std::unique_ptr<PreviewProcess> preview = PreviewProcess::start(address, error);
    if (!preview) {
        printMessage(error);
        return nullptr;
    }
    printMessage("Preview at " + printable(previewUrl(preview->address())));
    if (!preview->address().loopback)
        printMessage("Warning: the preview listens at " + printable(preview->address().address) +
                     ", not only this machine: anyone who can reach it can watch");
    return preview;
}

// A raw image of the sensors' size, one byte a pixel, as the rig said in
// device_info (0 when it did not): the capture maps memory for a few of
// them before it reads.
uint64_t expectedImageBytes(const DeviceInfoHeader& rig)
{
    if (rig.sensorWidth <= 0 || rig.sensorHeight <= 0)
        return 0;
    return static_cast<uint64_t>(rig.sensorWidth) * static_cast<uint64_t>(rig.sensorHeight);
}

} // namespace

static int capture(int argc, char** argv)
{
    prepareOpenCv();
    // 1. --help, --version and the command line.
    const ProgramStart start = startProgram(argc, argv, kProgramHelp, captureArguments());
    if (start.exitStatus)
        return *start.exitStatus;
    std::string usageError;
    const std::optional<CaptureOptions> options = captureOptions(start.line, usageError);
    if (!options) {
        printUsageError(kProgramHelp, usageError);
        return kCaptureUsageStatus;
    }
    // From here on, so that a stop during start-up still ends with a
    // complete device_info and an orderly release.
    installStopHandlers();

    // 2. The directory, and the queue's bound from the environment.
    CaptureDirectoryLock directoryLock;
    if (!directoryTakesTheCapture(directoryLock))
        return 1;
    const std::optional<uint64_t> queueBytes = captureQueueBytes();
    if (!queueBytes) {
        printMessage(badQueueSizeLine());
        return 1;
    }
    // Too little free space to begin: nothing is written and no rig opened.
    if (options->minFreeBytes > 0) {
        const std::optional<uint64_t> free = freeBytesHere();
        if (free && *free < options->minFreeBytes) {
            printMessage(tooLittleFreeSpaceLine(*free, options->minFreeBytes));
            return kExitFreeSpaceLow;
        }
    }

    // 3. The preview's process listens before the rig is opened: an address
    // it cannot have ends the start with nothing recorded. This process
    // opens no socket.
    std::unique_ptr<PreviewProcess> previewProcess;
    if (options->preview && !(previewProcess = startPreview(*options->preview)))
        return 1;

    // 4. The device list, and the device chosen. Released in order on the
    // early returns; after a capture the release calls are made below.
    // "Kyvra API Error: <text> (<status>)", after the frame sets handed to
    // the writers are on disk.
    setLibraryFailurePolicy({LibraryFailureForm::LongText, false, settleOutputBeforeAbort});
    DeviceSession session;
    printMessage(std::to_string(session.deviceCount()) + " devices found");
    for (int i = 0; i < session.deviceCount(); ++i)
        printMessage("device[" + std::to_string(i) + "]: cid = " + session.shownCid(i));
    if (!session.hasDevice(options->deviceIndex)) {
        printMessage("device index " + std::to_string(options->deviceIndex) + " out of range");
        return 1;
    }
    KyvraDevice device = session.openDevice(options->deviceIndex);

    // 5. device_info, complete before the first read; the preview develops
    // from the values just written, as rig_develop will from the file.
    DeviceInfoHeader rig;
    std::string deviceInfoText;
    if (!saveDeviceInfo(device, &rig, &deviceInfoText))
        return 1;
    int sensorCount = 0;
    checkLibraryCall(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensorCount));

    // 6. The capture: every frame set to the recording, and with --preview
    // to the preview, until a stop or a failed write.
    DeviceFrameSource source(device, sensorCount);
    RecordingSink::Settings recordingSettings;
    recordingSettings.queueBytes = *queueBytes;
    recordingSettings.minFreeBytes = options->minFreeBytes;
    recordingSettings.checksums = !checksumsOffForTest();
    // device_info's bytes are exactly the text just written.
    recordingSettings.deviceInfo = digestOf(deviceInfoText.data(), deviceInfoText.size());
    RecordingSink recording(std::move(recordingSettings));
    std::unique_ptr<PreviewSink> preview;
    std::vector<FrameSetSink*> others;
    if (previewProcess) {
        const PreviewChannelShape shape{sensorCount, expectedImageBytes(rig), deviceInfoText.size()};
        preview = std::make_unique<PreviewSink>(previewProcess->begin(deviceInfoText, shape));
        others.push_back(preview.get());
    }
    CaptureLoop::Settings loopSettings;
    loopSettings.sensorCount = sensorCount;
    loopSettings.queueBytes = *queueBytes;
    loopSettings.expectedImageBytes = expectedImageBytes(rig);
    loopSettings.stopWanted = stopRequested;
    loopSettings.frameSetLimit = options->frameSets.value_or(0);
    if (options->durationSeconds)
        loopSettings.duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(*options->durationSeconds));
    CaptureLoop loop(std::move(loopSettings));
    const CaptureLoop::End end = loop.run(source, recording, others);

    // 7. The preview's process ends now, within a second, and with it every
    // viewer's stream, before the rig and the library are released and the
    // closing line is said. Stopping is the normal end of a capture: release
    // everything.
    preview.reset();
    previewProcess.reset();
    session.release();
    if (end == CaptureLoop::End::WriteFailed)
        return kExitWriteFailed;
    printMessage(loop.closingMessage());
    return end == CaptureLoop::End::FreeSpaceLow ? kExitFreeSpaceLow : 0;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, capture, "capturing");
}

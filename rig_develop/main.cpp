// rig_develop: develops the recording in the working directory. For every
// frame set it writes one developed image per sensor and one stitched
// panorama, and it stops at the first frame set with a missing raw frame file,
// closing with "Developed N frame sets".
//
// Exit status:
//   0  developed up to the end of the recording (a raw frame file that does
//      not exist);
//   2  a usage error: any argument but --help and --version; nothing is
//      touched;
//   1  a device_info no rig can have (a sensor count out of range, a value
//      the library's modules refuse: sensor size, filter or stitching value
//      out of range, a calibration value that is not finite; a file that is
//      not a regular file or is too large to be a rig description);
//   3  an image file could not be written completely;
//   4  a raw frame file exists but is damaged: it is not a regular file (a
//      symbolic link is none either), it cannot be read, it has more bytes
//      than any image of the sensor size takes, it is not a whole image (or its decoder complained),
//      it has more than 8 bits per channel, or it is not the size of the
//      rig's sensors.
//      What was developed before it stays; nothing after it is developed.
//   5  out of memory, or a thread could not be started: "Out of memory while
//      developing frame set N" or "Cannot start a thread while ...: <reason>".
//      The images already written stay whole.
// A failed library call, a missing device_info or an unsupported model aborts.
// SIGINT, SIGTERM or SIGHUP stops it after the frame set being developed,
// once its images are written whole; it then ends by that signal.

#include <string>

#include <opencv2/core/utils/logger.hpp>

#include "files/atomic_file.h"
#include "development_stop.h"
#include "kyvra.h"
#include "base/messages.h"
#include "recording/ordered_output.h"
#include "device/sdk_error.h"
#include "offline_processor.h"
#include "files/opencv_setup.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "recording/recording_layout.h"
#include "base/stop_request.h"

namespace {

// Exit status of a usage error.
constexpr int kUsageStatus = 2;

} // namespace

static int develop(int argc, char** argv)
{
    prepareOpenCv();
    // It takes no argument but --help and --version.
    const ProgramStart start =
        startProgram(argc, argv, kProgramHelp, ProgramArguments{{}, SingleDash::IsOption, 0, kUsageStatus});
    if (start.exitStatus)
        return *start.exitStatus;
    // Every message of this program is its own: none from OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    installStopHandlers();
    // What a killed run left half-written of its images goes first.
    removeTemporaryFiles([](const std::string& head) {
        const FrameFileKind kind = frameFileKindOf(head);
        return kind == FrameFileKind::Developed || kind == FrameFileKind::Stitched;
    });
    // "Kyvra API Error: <text> (<status>)", once what was handed over before
    // the failure is on disk and on the console.
    setLibraryFailurePolicy({LibraryFailureForm::LongText, false, settleOutputBeforeAbort});
    checkLibraryCall(kyvraInitialize());

    int exitStatus = 0;
    try {
        int developed = 0;
        {
            OfflineProcessor processor;
            while (!stopRequested() && processor.processFrame()) {
            }
            developed = processor.framesDeveloped();
        }
        // The processor's reading and writing threads are joined by now, so
        // this line is the last.
        if (stopRequested()) {
            printMessage("Stopped after " + std::to_string(developed) + " frame sets");
            endByStopSignal();
        }
        printMessage("Developed " + std::to_string(developed) + " frame sets");
    } catch (const DevelopmentStop& stop) {
        // By now the frame's images and the modules are released, and the
        // reading and writing threads joined.
        printMessage(stop.what());
        exitStatus = stop.exitStatus();
    }

    kyvraShutdown(); // nothing is left that its status could change
    return exitStatus;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, develop, "setting up the development");
}

// rig_develop: develops the recording in the working directory. For every
// frame set it writes one developed image per sensor and one stitched
// panorama, and it stops at the first frame set with a missing raw frame file,
// closing with "Developed N frame sets".
//
// Exit status:
//   0  developed up to the end of the recording (a raw frame file that does
//      not exist);
//   2  a usage error: an option it does not have or any other argument;
//      nothing is touched;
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
//
// Options: --quiet (-q) leaves out the "Processing frame", "Reading" and
// "Writing" lines; warnings, errors and the closing line stay, and on a
// terminal one progress line ("frame set N of M, ...") is rewritten in place.
// --continue skips the frame sets, from the first, whose developed images and
// panorama are all there under their final names, and starts at the first
// one that is not; the closing line then adds ", skipped S developed before".

#include <cstdint>
#include <optional>
#include <string>

#include <unistd.h>

#include <opencv2/core/utils/logger.hpp>

#include "files/atomic_file.h"
#include "development_progress.h"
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
    // It takes no operand, only its options.
    const ProgramStart start = startProgram(
        argc, argv, kProgramHelp,
        ProgramArguments{{{"quiet", OptionSpec::Value::None, nullptr, 'q'}, {"continue", OptionSpec::Value::None}},
                         SingleDash::IsOption,
                         0,
                         kUsageStatus});
    if (start.exitStatus)
        return *start.exitStatus;
    DevelopmentSettings settings;
    settings.quiet = start.line.has("quiet");
    settings.continueDeveloped = start.line.has("continue");
    // The one progress line is for a person watching a terminal; a log gets
    // the closing line alone.
    const bool showProgress = settings.quiet && ::isatty(STDERR_FILENO) == 1;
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
        int64_t skipped = 0;
        {
            OfflineProcessor processor(settings);
            std::optional<DevelopmentProgress> progress;
            if (showProgress)
                progress.emplace(processor.frameSetsInRecording());
            skipped = processor.framesSkipped();
            for (;;) {
                if (stopRequested())
                    break;
                if (progress)
                    progress->frameSetBegins(processor.nextFrameNumber());
                if (!processor.processFrame())
                    break;
            }
            developed = processor.framesDeveloped();
        }
        // The processor's reading and writing threads are joined by now, so
        // this line is the last. A continued run also tells what it skipped.
        const std::string skippedText =
            settings.continueDeveloped ? ", skipped " + std::to_string(skipped) + " developed before" : "";
        if (stopRequested()) {
            printMessage("Stopped after " + std::to_string(developed) + " frame sets" + skippedText);
            endByStopSignal();
        }
        printMessage("Developed " + std::to_string(developed) + " frame sets" + skippedText);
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

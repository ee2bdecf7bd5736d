// panorama_compose: stitches five image files, one per sensor of the
// five-sensor rig, into one panorama file with the blender module and the
// calibration this program carries itself.
//
//   panorama_compose <image1> ... <image5> <out_image>
//
// Exit status: 0 done, 1 a usage error (not six paths, an unknown option;
// a path that starts with "-" comes after "--"), 2 an input cannot be read,
// 3 the output cannot be written, 5 out of memory or a thread could not be
// started ("Out of memory while ..."); a failed library call aborts.

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "development/blender_module.h"
#include "image_bridge/image_bridge.h"
#include "files/image_decoder.h"
#include "files/image_file_writer.h"
#include "files/input_file.h"
#include "kyvra.h"
#include "development/library_problem.h"
#include "base/messages.h"
#include "files/opencv_setup.h"
#include "base/printable_text.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "device/sdk_error.h"
#include "sensors.h"
#include "base/stop_request.h"

namespace {

// Five inputs, then the output.
constexpr size_t kPathCount = kComposedSensorCount + 1;
constexpr size_t kOutputPath = kComposedSensorCount;
// Exit status of a usage error: a wrong count of paths, an unknown option.
constexpr int kUsageStatus = 1;

void printUsage(const char* programName)
{
    std::string line = "Usage: " + (programName != nullptr ? printable(programName) : std::string("panorama_compose"));
    for (int i = 1; i <= kComposedSensorCount; ++i)
        line += " <image" + std::to_string(i) + ">";
    printMessage(line + " <out_image>");
}

} // namespace

static int compose(int argc, char** argv)
{
    prepareOpenCv();
    // Any number of paths here, so that a wrong count gets the usage line; a
    // path that starts with "-" comes after "--".
    const ProgramStart start = startProgram(argc, argv, kProgramHelp,
                                            ProgramArguments{{}, SingleDash::IsOption, SIZE_MAX, kUsageStatus});
    if (start.exitStatus)
        return *start.exitStatus;
    const std::vector<std::string>& paths = start.line.operands;
    // Every message of this program is its own: none from OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    // SIGINT, SIGTERM and SIGHUP take effect at the write, so that no
    // temporary file of the output is left behind.
    installStopHandlers();

    if (paths.size() != kPathCount) {
        printUsage(argv[0]);
        return kUsageStatus;
    }

    // All inputs are read before the library is touched: a bad input never
    // initialises it.
    cv::Mat inputs[kComposedSensorCount];
    for (int i = 0; i < kComposedSensorCount; ++i) {
        // Only a regular file is read: a FIFO or a device under an input's
        // name is refused at once instead of blocking the program.
        const InputFile input = readInputFile(paths[static_cast<size_t>(i)], kMaxImageFileBytes);
        if (input.read())
            inputs[i] = decodeImage(input.bytes, cv::IMREAD_COLOR);
        if (inputs[i].empty()) {
            printMessage("Failed to read image " + printable(paths[static_cast<size_t>(i)]));
            return 2;
        }
    }

    // Views of the inputs; the matrices above keep the pixels for the whole run.
    _KyvraImage records[kComposedSensorCount];
    for (int i = 0; i < kComposedSensorCount; ++i)
        convertMatrix(inputs[i], &records[i]);

    // "Fatal error: <text> (<status>)", the text into 256 bytes.
    setLibraryFailurePolicy({LibraryFailureForm::Fatal, false, nullptr});
    checkLibraryCall(kyvraInitialize());

    // The blender is released at the end, whether or not the file could be
    // written; a failed call ends the program with it still held.
    BlenderModule blender;
    reportIfProblem(blender.construct());
    BlendCalibration calibration;
    for (const SensorCalibrationEntry& sensor : sensors) {
        calibration.widths.push_back(sensor.width);
        calibration.heights.push_back(sensor.height);
        // The blend interface takes non-const rows but only reads them.
        calibration.distortion.push_back(const_cast<double*>(sensor.D));
        calibration.intrinsics.push_back(const_cast<double*>(sensor.K));
        calibration.rotation.push_back(const_cast<double*>(sensor.R));
        calibration.translation.push_back(const_cast<double*>(sensor.T));
    }
    reportIfProblem(blender.configure(
        {kStitchingRadius, kStitchingRotation, kStitchingScaleWidth, kStitchingCrop}, calibration));

    // The blend table configure looked up makes the panorama.
    std::vector<_KyvraImage*> recordPointers;
    for (_KyvraImage& record : records)
        recordPointers.push_back(&record);
    MadeImage result;
    reportIfProblem(blender.compute(recordPointers, false, result));

    // A stop that came while the panorama was made ends the program before
    // anything is written.
    if (stopRequested())
        endByStopSignal();
    cv::Mat panorama;
    convertImage(*result, panorama);
    const bool written = writeImageFile(paths[kOutputPath], panorama);
    if (!written)
        printMessage("Failed to write image " + printable(paths[kOutputPath]));

    // The panorama goes back to the library whether or not the file could be
    // written, then the blender, whose release changes nothing for the user.
    checkLibraryCall(result.free());
    blender.release();
    return written ? 0 : 3;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, compose, "composing the panorama");
}

// panorama_compose: stitches five image files, one per sensor of the
// five-sensor rig, into one panorama file with the blender module and the
// calibration this program carries itself.
//
//   panorama_compose <image1> ... <image5> <out_image>
//
// Exit status: 0 done, 1 wrong argument count, 2 an input cannot be read,
// 3 the output cannot be written, 5 out of memory or a thread could not be
// started ("Out of memory while ..."); a failed library call aborts.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_bridge.h"
#include "image_decoder.h"
#include "image_file_writer.h"
#include "input_file.h"
#include "kyvra.h"
#include "opencv_threads.h"
#include "printable_text.h"
#include "program_guard.h"
#include "program_help.h"
#include "sdk_error.h"
#include "sensors.h"
#include "stop_request.h"

namespace {

constexpr int kExpectedArgc = 1 + kComposedSensorCount + 1;
constexpr int kOutputArgument = kComposedSensorCount + 1;

// This program's reporter: "Fatal error: <text> (<status>)", then abort.
[[noreturn]] void reportError(int code)
{
    reportFatalSdkError(code);
}

void check(int status)
{
    if (status != KYVRA_SUCCESS)
        reportError(status);
}

// A call that said success but delivered nothing would otherwise be followed
// by a dereference of null; stop with a line in this program's form instead.
template <typename T>
T* delivered(T* result, const char* what)
{
    if (result == nullptr) {
        std::cerr << "Fatal error: " << what << " delivered nothing" << std::endl;
        std::abort();
    }
    return result;
}

void printUsage(const char* programName)
{
    std::cerr << "Usage: " << (programName != nullptr ? printable(programName) : "panorama_compose");
    for (int i = 1; i <= kComposedSensorCount; ++i)
        std::cerr << " <image" << i << ">";
    std::cerr << " <out_image>" << std::endl;
}

} // namespace

static int compose(int argc, char** argv)
{
    runOpenCvLoopsOnOwnWorkers();
    if (const std::optional<int> answered = answerHelpOrVersion(argc, argv, kProgramHelp))
        return *answered;
    // Every message of this program is its own: none from OpenCV's log.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    // SIGINT, SIGTERM and SIGHUP take effect at the write, so that no
    // temporary file of the output is left behind.
    installStopHandlers();

    if (argc != kExpectedArgc) {
        printUsage(argv[0]);
        return 1;
    }

    // All inputs are read before the library is touched: a bad input never
    // initialises it.
    cv::Mat inputs[kComposedSensorCount];
    for (int i = 0; i < kComposedSensorCount; ++i) {
        // Only a regular file is read: a FIFO or a device under an input's
        // name is refused at once instead of blocking the program.
        const InputFile input = readInputFile(argv[1 + i], kMaxImageFileBytes);
        if (input.read())
            inputs[i] = decodeImage(input.bytes, cv::IMREAD_COLOR);
        if (inputs[i].empty()) {
            std::cerr << "Failed to read image " << printable(argv[1 + i]) << std::endl;
            return 2;
        }
    }

    // Views of the inputs; the matrices above keep the pixels for the whole run.
    _KyvraImage records[kComposedSensorCount];
    _KyvraImage* recordPointers[kComposedSensorCount];
    for (int i = 0; i < kComposedSensorCount; ++i) {
        convertMatrix(inputs[i], &records[i]);
        recordPointers[i] = &records[i];
    }

    check(kyvraInitialize());

    KyvraModule blender = nullptr;
    check(kyvraConstructModule(KYVRA_BLENDER, "cylb", &blender));

    void* table = nullptr;
    check(kyvraGetInterface(blender, KYVRA_BLEND_INTERFACE, &table));
    const auto* blend = delivered(static_cast<const KyvraBlendTable*>(table), "kyvraGetInterface");
    table = nullptr;
    check(kyvraGetInterface(blender, KYVRA_PARAMETERS_INTERFACE, &table));
    const auto* parameters = delivered(static_cast<const KyvraParametersTable*>(table), "kyvraGetInterface");

    for (const StitchingParameter& parameter : kStitchingParameters)
        check(parameters->setValuei(blender, parameter.id, parameter.value));

    int widths[kComposedSensorCount];
    int heights[kComposedSensorCount];
    double* distortion[kComposedSensorCount];
    double* intrinsics[kComposedSensorCount];
    double* rotation[kComposedSensorCount];
    double* translation[kComposedSensorCount];
    for (int i = 0; i < kComposedSensorCount; ++i) {
        widths[i] = sensors[i].width;
        heights[i] = sensors[i].height;
        // The blend interface takes non-const rows but only reads them.
        distortion[i] = const_cast<double*>(sensors[i].D);
        intrinsics[i] = const_cast<double*>(sensors[i].K);
        rotation[i] = const_cast<double*>(sensors[i].R);
        translation[i] = const_cast<double*>(sensors[i].T);
    }
    check(blend->configure(blender, kComposedSensorCount, widths, heights, distortion, intrinsics, rotation,
                           translation));

    _KyvraImage* result = nullptr;
    check(blend->compute(blender, recordPointers, &result));
    delivered(result, "compute");

    // A stop that came while the panorama was made ends the program before
    // anything is written.
    if (stopRequested())
        endByStopSignal();
    cv::Mat panorama;
    convertImage(*result, panorama);
    const bool written = writeImageFile(argv[kOutputArgument], panorama);
    if (!written)
        std::cerr << "Failed to write image " << printable(argv[kOutputArgument]) << std::endl;

    // The panorama and the blender go back to the library whether or not the
    // file could be written.
    check(kyvraFreeImage(result));
    kyvraReleaseModule(blender); // its status changes nothing for the user
    return written ? 0 : 3;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, compose, "composing the panorama");
}

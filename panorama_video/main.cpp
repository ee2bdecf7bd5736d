// panorama_video: run in a developed recording, puts the stitched panoramas
// "Frame-" N "-STITCHED_IMAGE0.bmp", from frame set 1 up to the first one
// missing, into one video. The optional argument names the output (default
// panorama.mp4); its extension chooses the container: .mp4 holds H.264,
// .avi Motion JPEG. The frame rate is that of the recording's time stamps
// when it kept them, else 10 frames per second; so is a rate from the stamps
// outside 0.1 to 1000 frames per second, with a line that says so.
//
// The output name is a path like any other: relative to the working
// directory unless it starts with '/'. The encoder never sees it (it writes
// into a private directory beside the output, see VideoFile), so nothing in
// the name can make it write anywhere else or read it as a URL or a pipeline:
// "file:/x.mp4" is the file x.mp4 in the directory "file:".
//
// Exit status: 0 when the video is complete; 1 when there is no panorama,
// or one cannot be read or decoded or has another size than the first; 2 a
// usage error (an unknown option, a second argument: nothing is read); 3
// when the output cannot be opened or written, or the encoder refuses it;
// 5 out of memory or a thread could not be started ("Out of memory while
// ..."). A failed run leaves no
// output file. SIGINT, SIGTERM or SIGHUP stops it between two frames: what
// was encoded is removed and the program ends by that signal.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "frame_rate.h"
#include "files/image_decoder.h"
#include "files/image_header_size.h"
#include "files/input_file.h"
#include "base/messages.h"
#include "files/opencv_setup.h"
#include "base/printable_text.h"
#include "base/program_guard.h"
#include "base/program_help.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"
#include "base/stop_request.h"
#include "video_container.h"
#include "video/video_file.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 3;
constexpr int kProgressEvery = 100;
// Not an exit status: the run was stopped by a signal.
constexpr int kStopped = -1;

// Panoramas 1, 2, ... up to the first whose file does not exist.
int countPanoramas()
{
    int count = 0;
    std::error_code ec;
    while (std::filesystem::exists(stitchedImageFileName(count + 1), ec))
        ++count;
    return count;
}

// The time stamps' frame rate when they give one the encoders can take;
// else the default, with a line saying why when the stamps gave another.
double framesPerSecond(int frameCount)
{
    std::vector<FrameTimestamp> stamps;
    if (!readTimestamps(kTimestampsFileName, stamps))
        return kDefaultFramesPerSecond;
    const std::optional<double> stamped = framesPerSecondOf(stamps, frameCount);
    if (!stamped)
        return kDefaultFramesPerSecond;
    if (!usableFramesPerSecond(*stamped)) {
        char line[160];
        std::snprintf(line, sizeof line, "The time stamps give %g frames per second; using %g instead", *stamped,
                      kDefaultFramesPerSecond);
        printMessage(line);
        return kDefaultFramesPerSecond;
    }
    return *stamped;
}

// H.264 in 4:2:0 needs an even width and height: an odd panorama gets its
// last column or row repeated rather than cut off.
cv::Size evenSize(cv::Size size)
{
    return cv::Size(size.width + size.width % 2, size.height + size.height % 2);
}

cv::Mat padToEven(const cv::Mat& image)
{
    const cv::Size even = evenSize(image.size());
    if (even == image.size())
        return image;
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, 0, even.height - image.rows, 0, even.width - image.cols, cv::BORDER_REPLICATE);
    return padded;
}

std::string sizeText(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string anotherSizeLine(const std::string& name, cv::Size size, cv::Size first)
{
    return name + " is " + sizeText(size) + ", the first panorama is " + sizeText(first);
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The panorama as three 8-bit channels; empty with a line said when it
// cannot be read or decoded. Once the first panorama has told the size,
// every later one must have it: its header is judged before the file is
// read, and the file may be no larger than an image of that size can be,
// so that neither a huge file nor one of another size is read whole.
cv::Mat readPanorama(const std::string& name, const std::optional<cv::Size>& expected)
{
    size_t bound = kMaxImageFileBytes;
    if (expected) {
        const InputFile start = readInputFileStart(name, kImageHeaderBytes);
        if (!start.read()) {
            printMessage("Cannot read " + name + ": " + start.problem(bound));
            return cv::Mat();
        }
        const std::optional<cv::Size> declared = declaredImageSize(start.bytes);
        if (declared && *declared != *expected) {
            printMessage(anotherSizeLine(name, *declared, *expected));
            return cv::Mat();
        }
        bound = static_cast<size_t>(std::min<uint64_t>(maxImageFileBytes(*expected), bound));
    }
    const InputFile file = readInputFile(name, bound);
    if (!file.read()) {
        printMessage("Cannot read " + name + ": " + file.problem(bound));
        return cv::Mat();
    }
    cv::Mat panorama = decodeImage(file.bytes, cv::IMREAD_COLOR);
    if (panorama.empty())
        printMessage("Cannot decode " + name);
    else if (expected && panorama.size() != *expected) {
        printMessage(anotherSizeLine(name, panorama.size(), *expected));
        return cv::Mat();
    }
    return panorama;
}

int makeVideo(const std::string& output)
{
    // The name as the messages show it: from the command line, so escaped.
    const std::string shownOutput = printable(output);
    const std::optional<VideoContainer> container = containerFor(output);
    if (!container) {
        printMessage("Cannot write " + shownOutput + ": unknown extension (.mp4 for H.264, .avi for Motion JPEG)");
        return kExitOutputFailed;
    }

    const int frameCount = countPanoramas();
    if (frameCount == 0) {
        printMessage("No stitched panorama: " + stitchedImageFileName(1) + " not found");
        return kExitBadInput;
    }
    const double fps = framesPerSecond(frameCount);
    printMessage("Making " + shownOutput + " from " + std::to_string(frameCount) + " panoramas at " + fixed(fps, 3) +
                 " frames per second (" + container->codec + ")");

    VideoFile video(output, container->fourcc);
    cv::Size panoramaSize;
    for (int frame = 1; frame <= frameCount; ++frame) {
        if (stopRequested())
            return kStopped;
        const std::string name = stitchedImageFileName(frame);
        const cv::Mat panorama =
            readPanorama(name, frame == 1 ? std::nullopt : std::optional<cv::Size>(panoramaSize));
        if (panorama.empty())
            return kExitBadInput;
        if (frame == 1) {
            panoramaSize = panorama.size();
            if (!video.open(fps, evenSize(panoramaSize))) {
                if (video.encoderRefused())
                    printMessage("Cannot encode " + shownOutput + ": " + video.problem());
                else
                    printMessage("Cannot open " + shownOutput + " for writing: " + video.problem());
                return kExitOutputFailed;
            }
        }
        video.write(padToEven(panorama));
        if (frame % kProgressEvery == 0)
            printMessage("Encoded " + std::to_string(frame) + " of " + std::to_string(frameCount) + " frames");
    }
    if (stopRequested())
        return kStopped;
    if (!video.finish()) {
        printMessage("Failed to write " + shownOutput + ": " + video.problem());
        return kExitOutputFailed;
    }
    printMessage("Wrote " + shownOutput + ": " + std::to_string(frameCount) + " frames, " + fixed(frameCount / fps, 2) +
                 " s, " + fixed(static_cast<double>(video.bytes()) / 1e6, 2) + " MB");
    return 0;
}

} // namespace

static int makeVideoFromArguments(int argc, char** argv)
{
    prepareOpenCv();
    // At most one argument, the output's name.
    const ProgramStart start =
        startProgram(argc, argv, kProgramHelp, ProgramArguments{{}, SingleDash::IsOption, 1, kExitUsage});
    if (start.exitStatus)
        return *start.exitStatus;
    // Every message of this program is its own: none from OpenCV's log
    // (its video writer reports there why it could not start), and none
    // from FFmpeg's, the encoders' and the muxers'.
    quietVideoLibraries();

    installStopHandlers();
    const int status = makeVideo(start.line.operands.empty() ? "panorama.mp4" : start.line.operands.front());
    if (status == kStopped) {
        // The video's private directory is gone by now.
        printMessage("Stopped: no video written");
        endByStopSignal();
    }
    return status;
}

int main(int argc, char** argv)
{
    return runGuardedProgram(argc, argv, makeVideoFromArguments, "making the video");
}

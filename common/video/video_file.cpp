#include "video/video_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio/registry.hpp>

#include "files/atomic_file.h"
#include "base/messages.h"
#include "files/standard_error_capture.h"

namespace {

std::string systemReason()
{
    return std::strerror(errno);
}

// While it lives, what the encoder, the muxer or the demuxer write to
// descriptor 2 is dropped (FFmpeg's log when something set it loud again,
// "moov atom not found" from reading back a video cut short). The program's
// own lines wait for it: it holds the standard error lock.
class EncoderQuiet {
public:
    EncoderQuiet() = default;
    EncoderQuiet(const EncoderQuiet&) = delete;
    EncoderQuiet& operator=(const EncoderQuiet&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_{standardErrorLock()};
    StandardErrorCapture capture_;
};

// Small enough to cost nothing, large and even enough for every codec.
const cv::Size kProbeSize(64, 64);
constexpr double kProbeFramesPerSecond = 10.0;

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string fourccText(int fourcc)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char letter = static_cast<char>((fourcc >> shift) & 0xFF);
        text += letter >= ' ' && letter <= '~' ? letter : '?';
    }
    return text;
}

} // namespace

void quietVideoLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // -8 is AV_LOG_QUIET; OpenCV reads the setting once, when it first
        // loads FFmpeg, and it then stands for every message FFmpeg's
        // libraries and their codecs log.
        ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);
        ::unsetenv("OPENCV_FFMPEG_DEBUG");
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    });
}

int videoCodecCode(char a, char b, char c, char d)
{
    return cv::VideoWriter::fourcc(a, b, c, d);
}

VideoFile::VideoFile(std::string fileName, int fourcc) : fileName_(std::move(fileName)), fourcc_(fourcc)
{
    quietVideoLibraries();
}

VideoFile::~VideoFile()
{
    removePrivateDirectory();
}

void VideoFile::removePrivateDirectory()
{
    {
        EncoderQuiet quiet;
        writer_.release();
    }
    if (directory_.empty())
        return;
    // Only the encoder's file is ever in it (a trial file is removed at once).
    ::unlink(videoPath_.c_str());
    ::rmdir(directory_.c_str());
    directory_.clear();
}

bool VideoFile::fail(const std::string& problem)
{
    problem_ = problem;
    removePrivateDirectory();
    return false;
}

bool VideoFile::open(double framesPerSecond, cv::Size frameSize)
{
    std::string pattern = temporaryNamePrefixFor(fileName_) + "XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr)
        return fail(systemReason());
    directory_ = path.data();
    // "./" first: a path that starts like "name:" would be taken for a
    // protocol by the encoder's own file handling.
    videoPath_ = (directory_[0] == '/' ? "" : "./") + directory_ + "/video" + fileNameExtension(fileName_);
    if (!encoderOpens(writer_, videoPath_, framesPerSecond, frameSize)) {
        const std::string refusal = encoderRefusal(framesPerSecond, frameSize);
        encoderRefused_ = true;
        return fail(refusal);
    }
    return true;
}

bool VideoFile::encoderOpens(cv::VideoWriter& writer, const std::string& path, double framesPerSecond,
                             cv::Size frameSize) const
{
    EncoderQuiet quiet;
    try {
        return writer.open(path, cv::CAP_FFMPEG, fourcc_, framesPerSecond, frameSize, true);
    } catch (const cv::Exception&) {
        return false;
    }
}

// Why the encoder would not open, found by trying it again with one thing
// changed at a time in a trial file beside the video.
std::string VideoFile::encoderRefusal(double framesPerSecond, cv::Size frameSize)
{
    if (!cv::videoio_registry::hasBackend(cv::CAP_FFMPEG))
        return "this OpenCV has no FFmpeg to encode videos with";
    // Beside the video, with the same "./" guard against a protocol name.
    const std::string trialPath = videoPath_.substr(0, videoPath_.rfind('/')) + "/trial" +
                                  fileNameExtension(fileName_);
    auto opens = [&](double trialRate, cv::Size trialSize) {
        cv::VideoWriter trial;
        const bool opened = encoderOpens(trial, trialPath, trialRate, trialSize);
        {
            EncoderQuiet quiet;
            trial.release();
        }
        ::unlink(trialPath.c_str());
        return opened;
    };
    if (!opens(kProbeFramesPerSecond, kProbeSize))
        return "the encoder has no " + fourccText(fourcc_) + " codec here";
    if (!opens(framesPerSecond, kProbeSize))
        return "the encoder does not take " + numberText(framesPerSecond) + " frames per second";
    const std::string size = std::to_string(frameSize.width) + " x " + std::to_string(frameSize.height);
    if (!opens(kProbeFramesPerSecond, frameSize))
        return "the encoder does not take frames of " + size;
    return "the encoder does not take frames of " + size + " at " + numberText(framesPerSecond) +
           " frames per second";
}

void VideoFile::write(const cv::Mat& frame)
{
    EncoderQuiet quiet;
    writer_.write(frame);
    ++framesWritten_;
}

bool VideoFile::finish()
{
    {
        EncoderQuiet quiet;
        writer_.release();
    }
    if (directory_.empty())
        return fail("the video was not opened");
    bool readable = false;
    double frames = 0;
    {
        EncoderQuiet quiet;
        cv::VideoCapture check;
        try {
            readable = check.open(videoPath_, cv::CAP_FFMPEG);
        } catch (const cv::Exception&) {
            readable = false;
        }
        // The container's own count: complete only when the index at the
        // end of the file was written.
        if (readable)
            frames = check.get(cv::CAP_PROP_FRAME_COUNT);
        check.release();
    }
    if (!readable)
        return fail("the video cannot be read back (is the disk full?)");
    if (frames != static_cast<double>(framesWritten_)) {
        return fail("the video holds " + std::to_string(static_cast<long long>(frames)) + " of " +
                    std::to_string(framesWritten_) + " frames (is the disk full?)");
    }
    struct stat status {};
    if (::stat(videoPath_.c_str(), &status) != 0)
        return fail(systemReason());
    if (std::rename(videoPath_.c_str(), fileName_.c_str()) != 0)
        return fail(systemReason());
    bytes_ = static_cast<uint64_t>(status.st_size);
    ::rmdir(directory_.c_str());
    directory_.clear();
    return true;
}

#include "video_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"

namespace {

std::string systemReason()
{
    return std::strerror(errno);
}

} // namespace

int videoCodecCode(char a, char b, char c, char d)
{
    return cv::VideoWriter::fourcc(a, b, c, d);
}

VideoFile::VideoFile(std::string fileName, int fourcc) : fileName_(std::move(fileName)), fourcc_(fourcc) {}

VideoFile::~VideoFile()
{
    removePrivateDirectory();
}

void VideoFile::removePrivateDirectory()
{
    writer_.release();
    if (directory_.empty())
        return;
    // Only the encoder's file is ever in it.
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
    bool opened = false;
    try {
        opened = writer_.open(videoPath_, cv::CAP_FFMPEG, fourcc_, framesPerSecond, frameSize, true);
    } catch (const cv::Exception&) {
        opened = false;
    }
    if (!opened)
        return fail("the encoder cannot be opened");
    return true;
}

void VideoFile::write(const cv::Mat& frame)
{
    writer_.write(frame);
    ++framesWritten_;
}

bool VideoFile::finish()
{
    writer_.release();
    if (directory_.empty())
        return fail("the video was not opened");
    cv::VideoCapture check;
    try {
        if (!check.open(videoPath_, cv::CAP_FFMPEG))
            return fail("the video cannot be read back (is the disk full?)");
    } catch (const cv::Exception&) {
        return fail("the video cannot be read back (is the disk full?)");
    }
    // The container's own count: complete only when the index at the end
    // of the file was written.
    const double frames = check.get(cv::CAP_PROP_FRAME_COUNT);
    check.release();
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

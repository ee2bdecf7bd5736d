/*
 * Encodes frames into a temporary file, which finish() reads back and renames; open(), write() and
 * finish() are called in that order, and finished_ tells the destructor whether the temporary file
 * must still be removed.
 */
#include "video_file.h"

#include <cstdio>
#include <utility>

VideoFile::VideoFile(std::string fileName, VideoContainer container)
    : fileName_(std::move(fileName)), temporaryName_(temporaryVideoName(fileName_)), container_(container)
{
}

VideoFile::~VideoFile()
{
    if (!finished_) {
        writer_.release();
        std::remove(temporaryName_.c_str());
    }
}

bool VideoFile::open(double framesPerSecond, cv::Size frameSize)
{
    try {
        return writer_.open(temporaryName_, cv::CAP_FFMPEG, container_.fourcc, framesPerSecond, frameSize, true);
    } catch (const cv::Exception&) {
        return false;
    }
}

void VideoFile::write(const cv::Mat& frame)
{
    writer_.write(frame);
    ++framesWritten_;
}

bool VideoFile::finish()
{
    // Releasing the writer ends the file, so it must come before the file is reopened for
    // counting.
    writer_.release();
    cv::VideoCapture check;
    try {
        if (!check.open(temporaryName_, cv::CAP_FFMPEG))
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    // The container's own count: complete only when the index at the end
    // of the file was written.
    const double frames = check.get(cv::CAP_PROP_FRAME_COUNT);
    check.release();
    if (frames != static_cast<double>(framesWritten_))
        return false;
    if (std::rename(temporaryName_.c_str(), fileName_.c_str()) != 0)
        return false;
    // Set only after the rename, so each earlier return leaves the temporary file to the
    // destructor.
    finished_ = true;
    return true;
}

// A video file that appears under its name only when it is complete: the
// frames go to a temporary name, which is checked and renamed at the end.
// A video given up on (or never finished) leaves no file behind.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include "video_container.h"

class VideoFile {
public:
    VideoFile(std::string fileName, VideoContainer container);
    ~VideoFile(); // removes the temporary file unless finish() succeeded
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // False when the encoder cannot be opened for this name and size.
    bool open(double framesPerSecond, cv::Size frameSize);
    // Frames must have the size given to open(), three 8-bit channels.
    void write(const cv::Mat& frame);
    // Closes the video, reads it back to see that it holds every frame
    // written (the encoder reports no write failure of its own, a full
    // disk among them), and renames it to its final name. False on any
    // failure; the final name is then left as it was.
    bool finish();

    const std::string& temporaryName() const { return temporaryName_; }
    int framesWritten() const { return framesWritten_; }

private:
    std::string fileName_;
    std::string temporaryName_;
    VideoContainer container_;
    cv::VideoWriter writer_;
    int framesWritten_ = 0;
    bool finished_ = false;
};

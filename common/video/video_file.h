// A video file that appears under its name only when it is complete. The
// encoder opens its file by path itself, so it is never handed the final
// name: it writes into a private directory made beside the output (mkdtemp,
// mode 0700), under a fixed name that only the extension comes from. The
// finished video is checked and renamed to its final name; a video given up
// on, never finished or stopped by a signal leaves neither file nor
// directory behind.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

// The encoder's code of a codec, from its four letters.
int videoCodecCode(char a, char b, char c, char d);

// Keeps the encoder's and the muxer's own text off standard error: sets
// OPENCV_FFMPEG_LOGLEVEL to FFmpeg's "quiet" level, which OpenCV hands to
// FFmpeg's log (libx264's messages among it) when it first loads FFmpeg. To
// be called before any other OpenCV call, while the program has one thread;
// VideoFile calls it too. Besides, VideoFile drops whatever the encoder
// still writes to descriptor 2 while it runs.
void quietVideoLibraries();

class VideoFile {
public:
    // fileName: the final name; its extension chooses the container.
    // fourcc: the codec.
    VideoFile(std::string fileName, int fourcc);
    ~VideoFile(); // removes the private directory unless finish() succeeded
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // False when the private directory cannot be made or the encoder cannot
    // be opened; problem() tells why, and encoderRefused() which of the two.
    // The encoder's refusal is named: no such codec in this FFmpeg, or the
    // frame rate or the frame size it does not take.
    bool open(double framesPerSecond, cv::Size frameSize);
    bool encoderRefused() const { return encoderRefused_; }
    // Frames must have the size given to open(), three 8-bit channels.
    void write(const cv::Mat& frame);
    // Closes the video, reads it back to see that it holds every frame
    // written (the encoder reports no write failure of its own, a full
    // disk among them), and renames it to its final name. False on any
    // failure, with problem() telling why; the final name is then left as
    // it was.
    bool finish();

    // Why open() or finish() failed, as the end of a message line.
    const std::string& problem() const { return problem_; }
    int framesWritten() const { return framesWritten_; }
    // The size of the finished file.
    uint64_t bytes() const { return bytes_; }

private:
    void removePrivateDirectory();
    bool fail(const std::string& problem);
    bool encoderOpens(cv::VideoWriter& writer, const std::string& path, double framesPerSecond,
                      cv::Size frameSize) const;
    std::string encoderRefusal(double framesPerSecond, cv::Size frameSize);

    std::string fileName_;
    int fourcc_;
    std::string directory_; // the private directory, empty while there is none
    std::string videoPath_; // the encoder's file inside it
    cv::VideoWriter writer_;
    int framesWritten_ = 0;
    uint64_t bytes_ = 0;
    std::string problem_;
    bool encoderRefused_ = false;
};

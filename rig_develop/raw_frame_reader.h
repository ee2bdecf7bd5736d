// Reads the raw frame files of the recording ahead of their development, on
// a thread of its own: while the library develops one frame set, the next
// one's files are read. Files are taken in exactly the order the frame sets
// are developed (frame set 1, 2, ..., sensors 0 to sensorCount - 1 each), and
// reading stops at the first file that is not a usable raw frame, as the
// recording ends there (or is damaged there). No library call is made on the reading thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

#include "bounded_queue.h"

struct RawFrame {
    enum class State {
        Read,    // image holds it
        Missing, // no file under the name: the end of the recording
        Damaged, // a file that is not a regular file, cannot be read or is not a whole image
    };
    State state = State::Missing;
    std::string name;
    cv::Mat image;       // one 8-bit channel when Read
    std::string problem; // why it is Damaged, as the end of a message line
};

class RawFrameReader {
public:
    // Starts reading at frame set 1; at most framesAhead frame sets of files
    // wait to be taken.
    RawFrameReader(int sensorCount, int framesAhead);
    // Stops the reading and joins its thread.
    ~RawFrameReader();
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // The next raw frame file in development order, waiting for it if it is
    // not read yet. After the first one that is not Read there is none.
    RawFrame next();

private:
    void readAll();

    const int sensorCount_;
    BoundedQueue<RawFrame> frames_;
    std::thread thread_;
};

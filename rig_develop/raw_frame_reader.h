// Reads the raw frame files of the recording ahead of their development, on
// a thread of its own: while the library develops one frame set, the next
// one's files are read. Files are taken in exactly the order the frame sets
// are developed (frame set 1, or the first one not developed yet, then the
// next and so on, sensors 0 to sensorCount - 1 each), and
// reading stops at the first file that is not a usable raw frame, as the
// recording ends there (or is damaged there). No library call is made on the reading thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

#include "base/bounded_queue.h"

struct RawFrame {
    enum class State {
        Read,    // image holds it
        Missing, // no file under the name: the end of the recording
        Damaged, // no usable raw frame, as the recording layer judges it
                 // (raw_frame_file.h)
    };
    State state = State::Missing;
    std::string name;
    cv::Mat image;      // one 8-bit channel of the sensor size when Read
    std::string damage; // the whole line that says what is wrong when Damaged
};

class RawFrameReader {
public:
    // Starts reading at frame set firstFrame; at most framesAhead frame sets
    // of files wait to be taken. Every raw frame must be sensorSize.
    RawFrameReader(int sensorCount, int framesAhead, cv::Size sensorSize, int32_t firstFrame = 1);
    // Stops the reading and joins its thread.
    ~RawFrameReader();
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // The next raw frame file in development order, waiting for it if it is
    // not read yet. After the first one that is not Read there is none.
    // What the reading thread could not survive (running out of memory) is
    // thrown here, when the frame it was reading is taken.
    RawFrame next();

private:
    // A raw frame, or where the reading of one failed.
    struct Entry {
        RawFrame frame;
        std::exception_ptr failure;
    };

    void readAll();
    void readFrames();

    const int sensorCount_;
    const cv::Size sensorSize_;
    const int32_t firstFrame_;
    BoundedQueue<Entry> frames_;
    std::thread thread_;
};

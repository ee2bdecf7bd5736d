// What rig_develop shows and writes, in the order the program produces it,
// while the image files are written on a thread of their own.
//
// The program hands over its console lines and its image writes one after
// the other, as if it wrote each image on the spot. The writes run behind, in
// order, on the writing thread; a line is printed only once every image
// handed over before it is on disk, so the lines read exactly as if every
// write had been done on the spot. When a write fails, no later image is
// written and every line handed over after that image is dropped: the
// failure is the last thing that happened.
//
// The images are views: their pixels must stay in place until settle() has
// returned. No library call is made on the writing thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

#include "bounded_queue.h"
#include "image_file_writer.h"

class OrderedOutput {
public:
    explicit OrderedOutput(size_t maxPendingWrites);
    // Finishes the writes handed over (none after a failed one) and joins
    // the writing thread.
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // A line for standard error, printed once the writes before it are done.
    void say(const std::string& line);
    // Writes `image` to the file `name` after the writes before it.
    void write(const std::string& name, const cv::Mat& image);
    // Waits until every write handed over is done or one has failed; every
    // line that may be printed is printed by then.
    void settle();
    // The first image that could not be written, if any. What the writing
    // thread could not survive (running out of memory while encoding) is
    // thrown here instead.
    std::optional<std::string> failedImage();
    // Why it could not be written: the system's reason.
    std::string failureReason();

private:
    struct Write {
        std::string name;
        cv::Mat image;
    };
    struct Line {
        std::string text;
        uint64_t writesBefore; // writes handed over before the line
    };

    void writeAll();
    // With mutex_ held: prints the held lines whose writes are all done.
    void printReadyLines();

    BoundedQueue<Write> writes_;
    std::mutex mutex_;
    std::condition_variable progress_;
    std::deque<Line> heldLines_;
    uint64_t handedOver_ = 0; // writes; only the program's thread changes it
    uint64_t done_ = 0;       // writes finished on disk
    std::optional<std::string> failed_;
    std::exception_ptr crashed_; // set with failed_
    int failedError_ = 0;        // errno of the failed write
    ImageFileWriter writer_; // the writing thread's only
    std::thread thread_;
};

// For the ways out that end the process on the spot (a failed library call,
// an image the program cannot use): lets the writes and lines handed over so
// far reach the disk and the console first, as they would have if every
// write had been done on the spot. Then keeps standard error for the caller's
// last line. Works whether or not an OrderedOutput exists.
void settleOutputBeforeAbort();

#include "ordered_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "image_file_writer.h"
#include "standard_error.h"

namespace {

// The one output of the process, for settleOutputBeforeAbort: an abort
// leaves no way to reach it through the callers' objects.
std::atomic<OrderedOutput*> activeOutput{nullptr};

} // namespace

OrderedOutput::OrderedOutput(size_t maxPendingWrites)
    : writes_(maxPendingWrites), thread_(&OrderedOutput::writeAll, this)
{
    activeOutput.store(this);
}

OrderedOutput::~OrderedOutput()
{
    activeOutput.store(nullptr);
    writes_.close();
    thread_.join();
}

void OrderedOutput::say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
        return; // after the failure: nothing later is reported
    heldLines_.push_back(Line{line, handedOver_});
    printReadyLines();
}

void OrderedOutput::write(const std::string& name, const cv::Mat& image)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handedOver_;
    }
    writes_.push(Write{name, image});
}

void OrderedOutput::settle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [&] { return failed_ || done_ == handedOver_; });
}

std::optional<std::string> OrderedOutput::failedImage()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

std::string OrderedOutput::failureReason()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::strerror(failedError_);
}

void OrderedOutput::writeAll()
{
    while (std::optional<Write> write = writes_.pop()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed_)
                continue; // no image after a failed one reaches the disk
        }
        const bool written = writer_.write(write->name, write->image);
        const int error = errno;
        std::lock_guard<std::mutex> lock(mutex_);
        if (written) {
            ++done_;
            printReadyLines();
        } else {
            failed_ = write->name;
            failedError_ = error;
            heldLines_.clear(); // every one of them came after this image
        }
        progress_.notify_all();
    }
}

void OrderedOutput::printReadyLines()
{
    std::lock_guard<std::mutex> printing(standardErrorLock());
    while (!heldLines_.empty() && heldLines_.front().writesBefore <= done_) {
        std::cerr << heldLines_.front().text << std::endl;
        heldLines_.pop_front();
    }
}

void settleOutputBeforeAbort()
{
    if (OrderedOutput* output = activeOutput.load())
        output->settle();
    // Kept until the abort: the caller's line must not go to the decoder's
    // discarding buffer.
    standardErrorLock().lock();
}

#include "ordered_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "image_file_writer.h"
#include "messages.h"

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
    if (crashed_)
        std::rethrow_exception(crashed_);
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
        bool written = false;
        int error = 0;
        std::exception_ptr crash;
        try {
            written = writer_.write(write->name, write->image);
            error = errno;
        } catch (...) {
            // Memory ran out while encoding: the program's thread gets it
            // from failedImage(); the writing thread goes on to the end.
            crash = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (crash) {
            crashed_ = crash;
            failed_ = write->name;
            heldLines_.clear();
        } else if (written) {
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
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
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

#include "recording/ordered_output.h"

#include <atomic>
#include <cerrno>
#include <limits>

#include "files/atomic_file.h"
#include "files/image_file_writer.h"
#include "base/messages.h"
#include "base/stop_request.h"

namespace {

// The one output of the process, for settleOutputBeforeAbort: an abort
// leaves no way to reach it through the callers' objects.
std::atomic<OrderedOutput*> activeOutput{nullptr};

OrderedOutput::Options singleWriter(size_t maxPendingWrites)
{
    OrderedOutput::Options options;
    // The writes waiting plus the one being written.
    options.capacity = static_cast<uint64_t>(maxPendingWrites) + 1;
    return options;
}

} // namespace

OrderedOutput::OrderedOutput(size_t maxPendingWrites)
    : OrderedOutput(singleWriter(maxPendingWrites))
{
}

OrderedOutput::OrderedOutput(Options options)
    : options_(std::move(options)),
      // The weights bound what waits; the queue itself need not.
      writes_(std::numeric_limits<size_t>::max())
{
    if (!options_.printLine)
        options_.printLine = printMessage;
    const unsigned writers = options_.writers > 0 ? options_.writers : 1;
    // Room first: a thread started must never be dropped by a push_back that
    // runs out of memory, which would end the process in std::terminate.
    threads_.reserve(writers);
    try {
        // A stop signal is for the program's thread, which decides where to stop.
        for (unsigned i = 0; i < writers; ++i)
            threads_.push_back(threadWithoutStopSignals(&OrderedOutput::writeAll, this));
    } catch (...) {
        // A thread that cannot start (no memory for its stack, too many
        // threads): the ones started end, and the program's guard reports it.
        joinWriters();
        throw;
    }
    activeOutput.store(this);
}

OrderedOutput::~OrderedOutput()
{
    activeOutput.store(nullptr);
    joinWriters();
}

void OrderedOutput::joinWriters()
{
    writes_.close();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void OrderedOutput::say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
        return; // after the failure: nothing later is reported
    heldLines_.push_back(Line{line, handedOver_});
    printReadyLines();
}

void OrderedOutput::sayNow(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
        return;
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    options_.printLine(line);
}

void OrderedOutput::write(const std::string& name, const cv::Mat& image, uint64_t weight, AfterWrite after)
{
    write(name, OwnedImage{image, nullptr}, weight, std::move(after));
}

void OrderedOutput::write(const std::string& name, OwnedImage image, uint64_t weight, AfterWrite after)
{
    uint64_t number = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        progress_.wait(lock, [&] {
            return failed_ || pendingWeight_ == 0 || pendingWeight_ + weight <= options_.capacity;
        });
        if (failed_)
            return;
        pendingWeight_ += weight;
        number = handedOver_++;
    }
    writes_.push(Write{number, name, std::move(image), weight, std::move(after)});
}

bool OrderedOutput::full(uint64_t weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingWeight_ > 0 && pendingWeight_ + weight > options_.capacity;
}

uint64_t OrderedOutput::pendingWeight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingWeight_;
}

void OrderedOutput::settle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [&] { return failed_ || done_ == handedOver_; });
}

std::optional<WriteFailure> OrderedOutput::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (crashed_)
        std::rethrow_exception(crashed_);
    return failed_;
}

void OrderedOutput::writeAll()
{
    while (std::optional<Write> write = writes_.pop()) {
        std::optional<WriteFailure> failure;
        std::exception_ptr crash;
        try {
            failure = writeInTurn(*write);
        } catch (...) {
            // Memory ran out while encoding: the program's thread gets it
            // from failure(); the writing thread goes on to the end.
            crash = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pendingWeight_ -= write->weight;
        if (failed_) {
            // A write after the failed one: it never got its final name.
        } else if (crash) {
            crashed_ = crash;
            failed_ = WriteFailure{write->name, ENOMEM};
            heldLines_.clear();
        } else if (failure) {
            failed_ = std::move(failure);
            heldLines_.clear(); // every one of them came after this image
        } else {
            ++done_;
            printReadyLines();
        }
        progress_.notify_all();
    }
}

std::optional<WriteFailure> OrderedOutput::writeInTurn(Write& write)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_)
            return std::nullopt; // no image after a failed one reaches the disk
    }
    if (options_.beforeWrite)
        options_.beforeWrite(*this, write.name);
    // Each thread encodes into a buffer of its own, reused from image to image.
    thread_local ImageFileWriter writer;
    thread_local std::unique_ptr<DigestOfPieces> digest;
    if (options_.onDigest && !digest)
        digest = std::make_unique<DigestOfPieces>();
    // Removed on every way out unless committed.
    StagedFile file(write.name);
    const bool staged = writer.stage(file, write.image.image, options_.onDigest ? digest.get() : nullptr);
    const int stageError = errno;
    // The pixels are not needed any more: their owner may have them back.
    write.image = OwnedImage{};

    {
        // The files before this one get their final names first.
        std::unique_lock<std::mutex> lock(mutex_);
        progress_.wait(lock, [&] { return failed_ || done_ == write.number; });
        if (failed_)
            return std::nullopt;
    }
    // Only this thread may commit now: the others wait for done_ to pass
    // their own numbers, so the rename and what follows it need no lock.
    if (!staged)
        return WriteFailure{write.name, stageError};
    if (!file.commit())
        return WriteFailure{write.name, errno};
    if (options_.onDigest && !options_.onDigest(write.name, digest->digest()))
        return WriteFailure{options_.digestsName, errno};
    if (write.after.action && !write.after.action())
        return WriteFailure{write.after.name, errno};
    return std::nullopt;
}

void OrderedOutput::printReadyLines()
{
    std::lock_guard<std::recursive_mutex> printing(standardErrorLock());
    while (!heldLines_.empty() && heldLines_.front().writesBefore <= done_) {
        options_.printLine(heldLines_.front().text);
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

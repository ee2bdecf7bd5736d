/*
 * Checks a list of files with one reading thread and several decoding threads joined by a bounded
 * queue. The reader queues each file's bytes and closes the queue at the end; the decoders judge
 * what they pop, keep verdicts that say something and count every finished file. The calling
 * thread waits for that count or for a failure, showing progress meanwhile. It joins all threads
 * before it reads the failure or takes the verdicts, which is why those two are read without the
 * lock.
 */
#include "damage_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "base/bounded_queue.h"
#include "base/messages.h"
#include "base/stop_request.h"

namespace {

// A file as read: a raw frame file after the reader's first step, any
// other frame file whole.
struct ReadFile {
    // For a raw frame only raw is filled, for the other roles only file; target.role tells which.
    FrameFileTarget target;
    InputFile file;
    RawFrameFile raw;
};

// Stops the reading once a thread failed or could not be started.
struct ReadingStopped {};

// What the threads share: the queue of files read, the verdicts, the
// counts the progress line shows, and the first failure of any thread.
class CheckRun {
public:
    // The queue's bound limits how many files are held in memory: with 8 decoders, 2 * 8 + 2 = 18
    // wait at most. forEach is kept by reference and has to outlive the run.
    CheckRun(size_t count, const std::function<void(const std::function<void(const FrameFileTarget&)>&)>& forEach,
             cv::Size sensorSize, size_t decoders, const RecordingChecksums* checksums)
        : count_(count), forEach_(forEach), sensorSize_(sensorSize), checksums_(checksums), queue_(2 * decoders + 2)
    {
    }

    void readAll()
    {
        guarded([&] {
            try {
                // The callback returns nothing, so an exception is the only way to break off the
                // enumeration early. forEach_ has to let ReadingStopped pass through; it is caught
                // just outside and does not count as a failure.
                forEach_([&](const FrameFileTarget& target) {
                    ReadFile read;
                    read.target = target;
                    if (target.role == FrameFileRole::Raw)
                        read.raw = openRawFrameFile(target.path, sensorSize_, RawFrameReading::EveryByte,
                                                    checksums_ != nullptr ? checksums_->of(target.name) : nullptr);
                    else
                        read.file = readInputFile(target.path, kMaxCheckedFileBytes);
                    // A push fails once the queue is closed, by guarded after a failure or by
                    // abandon.
                    if (!queue_.push(std::move(read)))
                        throw ReadingStopped{};
                });
            } catch (const ReadingStopped&) {
            }
        });
        // Without this the decoders would wait for more files forever. It is reached on every
        // path, as guarded lets no exception out.
        queue_.close();
    }

    void decodeAll()
    {
        guarded([&] {
            while (std::optional<ReadFile> read = queue_.pop()) {
                const FrameFileTarget& target = read->target;
                FileVerdict verdict;
                if (target.role == FrameFileRole::Raw) {
                    bytesDone_ += read->raw.bytes.size();
                    cv::Mat image;
                    // The pixels are not used: decoding is done for what it records in read->raw,
                    // so the verdict has to be taken afterwards.
                    decodeRawFrameFile(read->raw, sensorSize_, image);
                    verdict = rawFrameVerdict(read->raw);
                } else {
                    // Counted before the bytes are emptied below.
                    bytesDone_ += read->file.bytes.size();
                    verdict = checkOutputImage(target, read->file, sensorSize_);
                    read->file.bytes = {};
                }
                if (verdict.damage || verdict.note) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // target refers to read->target, so it must not be used after this move.
                    judged_.push_back({std::move(read->target), std::move(verdict)});
                }
                // Takes mutex_ itself, so the lock above has to be released by its own block
                // first.
                finishOne();
            }
        });
    }

    // Waits for every file, showing progress when asked.
    void wait(bool showProgress)
    {
        const auto started = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        // Ends only when count_ files are finished or a thread failed, so forEach_ has to deliver
        // at least count_ files.
        while (done_ < count_ && !failure_) {
            // The timeout refreshes the progress line about four times a second even when no file
            // finishes; an early wake-up only makes the loop test its condition again.
            allDone_.wait_for(lock, std::chrono::milliseconds(250));
            if (showProgress)
                showLine(started, false);
        }
        // Also shown after a failure, when the number done may be below the total.
        if (showProgress)
            showLine(started, true);
    }

    // Lets every thread that runs end soon: a thread could not be started.
    void abandon() { queue_.close(); }

    // Read without the lock, so call it only after the threads are joined; the same holds for
    // takeJudged, which also empties the list.
    std::exception_ptr failure() const { return failure_; }
    std::vector<JudgedFile> takeJudged() { return std::move(judged_); }

private:
    // Runs a thread's work and keeps its exception, since one that left the thread function would
    // end the process through std::terminate.
    template <typename Work>
    void guarded(Work work)
    {
        try {
            work();
        } catch (...) {
            // Out of memory on a thread: the program's thread rethrows it.
            std::lock_guard<std::mutex> lock(mutex_);
            // The first failure wins; later ones are dropped.
            if (!failure_)
                failure_ = std::current_exception();
            // Closing the queue stops the reader at its next push and lets waiting decoders end;
            // the notification wakes wait without its timeout.
            queue_.close();
            allDone_.notify_all();
        }
    }

    void finishOne()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted under the lock that wait holds while testing, so the last file's notification
        // cannot slip between its test and its sleep.
        if (++done_ == count_)
            allDone_.notify_all();
    }

    // Called with mutex_ held.
    void showLine(std::chrono::steady_clock::time_point started, bool last)
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double megabytes = static_cast<double>(bytesDone_.load()) / 1e6;
        char rate[64];
        // 250,000,000 bytes in 2 seconds give \"125.0\"; no elapsed time gives \"0.0\" instead of
        // a division by zero.
        std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? megabytes / seconds : 0.0);
        printProgressLine("Checked " + std::to_string(done_) + " of " + std::to_string(count_) + " files, " +
                              rate + " MB/s ",
                          last);
    }

    const size_t count_;
    const std::function<void(const std::function<void(const FrameFileTarget&)>&)>& forEach_;
    const cv::Size sensorSize_;
    const RecordingChecksums* const checksums_;
    std::vector<JudgedFile> judged_; // with mutex_
    BoundedQueue<ReadFile> queue_;
    // Atomic because the decoders add to it without taking mutex_.
    std::atomic<uint64_t> bytesDone_{0};
    std::mutex mutex_;
    std::condition_variable allDone_;
    size_t done_ = 0;
    std::exception_ptr failure_;
};

} // namespace

std::vector<JudgedFile> checkEveryByte(size_t count,
                                       const std::function<void(const std::function<void(const FrameFileTarget&)>&)>&
                                           forEachTarget,
                                       cv::Size sensorSize, bool showProgress, const RecordingChecksums* checksums)
{
    if (count == 0)
        return {};
    // One thread reads; the others decode. Two decoders at least, so that
    // decoding one file never holds up the next.
    const size_t decoders = std::max<size_t>(2, std::thread::hardware_concurrency());
    // hardware_concurrency may answer 0, which still gives 2 decoders and a queue of 6. The
    // threads hold a pointer to run, so every way out of this function has to join them first.
    CheckRun run(count, forEachTarget, sensorSize, decoders, checksums);
    std::vector<std::thread> threads;
    // Reserved up front so that no push_back has to allocate while it holds a running thread:
    // destroying a joinable std::thread ends the process.
    threads.reserve(decoders + 1);
    try {
        threads.push_back(threadWithoutStopSignals(&CheckRun::readAll, &run));
        for (size_t i = 0; i < decoders; ++i)
            threads.push_back(threadWithoutStopSignals(&CheckRun::decodeAll, &run));
    } catch (...) {
        // Closed before the joins: a reader facing a full queue, or decoders facing an empty one,
        // might otherwise never end.
        run.abandon();
        for (std::thread& thread : threads)
            thread.join();
        throw;
    }
    run.wait(showProgress);
    for (std::thread& thread : threads)
        thread.join();
    // After a failure the verdicts gathered so far are dropped and the caller gets the exception
    // instead.
    if (run.failure())
        std::rethrow_exception(run.failure());
    return run.takeJudged();
}

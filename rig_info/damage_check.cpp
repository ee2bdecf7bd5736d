#include "damage_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "bounded_queue.h"
#include "messages.h"
#include "stop_request.h"

namespace {

// A file as read: a raw frame file after the reader's first step, any
// other frame file whole.
struct ReadFile {
    size_t position = 0;
    InputFile file;
    RawFrameFile raw;
};

// What the threads share: the queue of files read, the verdicts, the
// counts the progress line shows, and the first failure of any thread.
class CheckRun {
public:
    CheckRun(const std::vector<FrameFileTarget>& files, cv::Size sensorSize, size_t decoders)
        : files_(files), sensorSize_(sensorSize), verdicts_(files.size()), queue_(2 * decoders + 2)
    {
    }

    void readAll()
    {
        guarded([&] {
            for (size_t at = 0; at < files_.size(); ++at) {
                ReadFile read;
                read.position = at;
                if (files_[at].role == FrameFileRole::Raw)
                    read.raw = openRawFrameFile(files_[at].path, sensorSize_, RawFrameReading::EveryByte);
                else
                    read.file = readInputFile(files_[at].path, kMaxCheckedFileBytes);
                if (!queue_.push(std::move(read)))
                    return;
            }
        });
        queue_.close();
    }

    void decodeAll()
    {
        guarded([&] {
            while (std::optional<ReadFile> read = queue_.pop()) {
                const FrameFileTarget& target = files_[read->position];
                if (target.role == FrameFileRole::Raw) {
                    bytesDone_ += read->raw.bytes.size();
                    cv::Mat image;
                    decodeRawFrameFile(read->raw, sensorSize_, image);
                    verdicts_[read->position] = rawFrameVerdict(read->raw);
                } else {
                    bytesDone_ += read->file.bytes.size();
                    verdicts_[read->position] = checkOutputImage(target, read->file, sensorSize_);
                    read->file.bytes = {};
                }
                finishOne();
            }
        });
    }

    // Waits for every file, showing progress when asked.
    void wait(bool showProgress)
    {
        const auto started = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (done_ < files_.size() && !failure_) {
            allDone_.wait_for(lock, std::chrono::milliseconds(250));
            if (showProgress)
                showLine(started, false);
        }
        if (showProgress)
            showLine(started, true);
    }

    // Lets every thread that runs end soon: a thread could not be started.
    void abandon() { queue_.close(); }

    std::exception_ptr failure() const { return failure_; }
    std::vector<FileVerdict> takeVerdicts() { return std::move(verdicts_); }

private:
    template <typename Work>
    void guarded(Work work)
    {
        try {
            work();
        } catch (...) {
            // Out of memory on a thread: the program's thread rethrows it.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            queue_.close();
            allDone_.notify_all();
        }
    }

    void finishOne()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++done_ == files_.size())
            allDone_.notify_all();
    }

    // Called with mutex_ held.
    void showLine(std::chrono::steady_clock::time_point started, bool last)
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double megabytes = static_cast<double>(bytesDone_.load()) / 1e6;
        std::lock_guard<std::recursive_mutex> error(standardErrorLock());
        std::fprintf(stderr, "\rChecked %zu of %zu files, %.1f MB/s ", done_, files_.size(),
                     seconds > 0 ? megabytes / seconds : 0.0);
        if (last)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    const std::vector<FrameFileTarget>& files_;
    const cv::Size sensorSize_;
    std::vector<FileVerdict> verdicts_;
    BoundedQueue<ReadFile> queue_;
    std::atomic<uint64_t> bytesDone_{0};
    std::mutex mutex_;
    std::condition_variable allDone_;
    size_t done_ = 0;
    std::exception_ptr failure_;
};

} // namespace

std::vector<FileVerdict> checkEveryByte(const std::vector<FrameFileTarget>& files, cv::Size sensorSize,
                                        bool showProgress)
{
    if (files.empty())
        return {};
    // One thread reads; the others decode. Two decoders at least, so that
    // decoding one file never holds up the next.
    const size_t decoders = std::max<size_t>(2, std::thread::hardware_concurrency());
    CheckRun run(files, sensorSize, decoders);
    std::vector<std::thread> threads;
    threads.reserve(decoders + 1);
    try {
        threads.push_back(threadWithoutStopSignals(&CheckRun::readAll, &run));
        for (size_t i = 0; i < decoders; ++i)
            threads.push_back(threadWithoutStopSignals(&CheckRun::decodeAll, &run));
    } catch (...) {
        run.abandon();
        for (std::thread& thread : threads)
            thread.join();
        throw;
    }
    run.wait(showProgress);
    for (std::thread& thread : threads)
        thread.join();
    if (run.failure())
        std::rethrow_exception(run.failure());
    return run.takeVerdicts();
}

#include "parallel/opencv_threads.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/core/utility.hpp>

namespace {

// The stack of a worker, set rather than taken from the stack limit, so that
// a large limit (which maps nothing for the program's thread) does not keep
// the workers from starting.
constexpr size_t kWorkerStackBytes = (sizeof(void*) <= 4 ? 2 : 4) * size_t{1} << 20;

// The number of the calling thread in the pool: 0 outside it.
thread_local int workerNumber = 0;

class OwnWorkersBackend final : public cv::parallel::ParallelForAPI {
public:
    ~OwnWorkersBackend() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        for (pthread_t worker : workers_)
            pthread_join(worker, nullptr);
    }

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        std::unique_lock<std::mutex> running(runLock_, std::try_to_lock);
        const int threads = threads_;
        if (tasks <= 1 || threads <= 1 || !running.owns_lock() || workerNumber != 0) {
            // One task, one thread, or a loop that starts while another runs:
            // on the calling thread.
            body(0, tasks, data);
            return;
        }
        startWorkers(threads - 1); // throws when one cannot be started
        // A few pieces a thread: few hand-overs, and a thread held up by
        // others' work leaves its share to them.
        const Job job{body, data, tasks, std::max(1, tasks / (threads * 4)), threads};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = job;
            next_ = 0;
            finished_ = 0;
            failure_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        work(job);
        std::unique_lock<std::mutex> lock(mutex_);
        // Every task done and no worker still looking at this job: its data
        // is the caller's, and goes when this returns.
        done_.wait(lock, [&] { return finished_.load() == tasks && busy_ == 0; });
        job_ = Job{};
        if (failure_)
            std::rethrow_exception(failure_);
    }

    int getThreadNum() const override { return workerNumber; }
    int getNumThreads() const override { return threads_; }
    int setNumThreads(int threads) override
    {
        const int previous = threads_;
        threads_ = std::max(threads, 1);
        return previous;
    }
    const char* getName() const override { return "own workers"; }

private:
    struct Job {
        FN_parallel_for_body_cb_t body = nullptr;
        void* data = nullptr;
        int tasks = 0;
        int piece = 1; // tasks taken at a time
        int threads = 0; // the caller and the workers numbered below this
    };

    static void* workerMain(void* self)
    {
        static_cast<OwnWorkersBackend*>(self)->serve();
        return nullptr;
    }

    // With runLock_ held: at least `count` workers, or the failure to start
    // one, thrown (those started stay for the next loop).
    void startWorkers(int count)
    {
        while (static_cast<int>(workers_.size()) < count) {
            workers_.reserve(static_cast<size_t>(count)); // no push_back may fail after the start
            pthread_attr_t attributes;
            if (pthread_attr_init(&attributes) != 0)
                throw std::bad_alloc();
            pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
            pthread_t worker;
            int error = 0;
            {
                // A worker takes no signal: each is its program's threads'
                // business (a stop signal must reach the thread that looks
                // for it). It starts with the mask of the thread that made it.
                sigset_t all;
                sigset_t previous;
                sigfillset(&all);
                pthread_sigmask(SIG_SETMASK, &all, &previous);
                error = pthread_create(&worker, &attributes, &OwnWorkersBackend::workerMain, this);
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                if (error == 0)
                    workers_.push_back(worker);
            }
            pthread_attr_destroy(&attributes);
            if (error == ENOMEM)
                throw std::bad_alloc();
            if (error != 0)
                throw std::system_error(error, std::generic_category(), "starting one of OpenCV's workers");
        }
    }

    void serve()
    {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workerNumber = ++numbered_;
            seen = generation_;
        }
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return ending_ || generation_ != seen; });
                if (ending_)
                    return;
                seen = generation_;
                if (workerNumber >= job_.threads)
                    continue; // fewer threads asked for than are started
                job = job_;
                ++busy_;
            }
            work(job);
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            done_.notify_all();
        }
    }

    // Takes the job's tasks, a piece at a time, until none is left.
    void work(const Job& job)
    {
        for (;;) {
            const int start = next_.fetch_add(job.piece);
            if (start >= job.tasks)
                return;
            const int end = std::min(job.tasks, start + job.piece);
            try {
                job.body(start, end, job.data);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
            }
            if (finished_.fetch_add(end - start) + (end - start) == job.tasks) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    std::mutex runLock_; // held by the thread whose loop runs on the pool
    std::mutex mutex_;
    std::condition_variable wake_; // a new job, or the end
    std::condition_variable done_; // a task or a worker done
    std::vector<pthread_t> workers_;
    std::atomic<int> threads_{1};
    int numbered_ = 0; // workers that know their number
    Job job_;
    std::atomic<int> next_{0};     // the first task not taken yet
    std::atomic<int> finished_{0}; // tasks done
    int busy_ = 0;
    uint64_t generation_ = 0;
    std::exception_ptr failure_;
    bool ending_ = false;
};

} // namespace

void runOpenCvLoopsOnOwnWorkers()
{
    // OpenCV passes its thread count on (OPENCV_FOR_THREADS_NUM, or the
    // processors the process may use).
    cv::parallel::setParallelForBackend(std::make_shared<OwnWorkersBackend>(), true);
}

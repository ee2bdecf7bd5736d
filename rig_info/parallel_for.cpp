/*
 * Hands out positions through one shared atomic counter, so a slow position holds up only the
 * thread that took it. The first exception caught is kept until the joins are done.
 */
#include "parallel_for.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/stop_request.h"

void parallelFor(size_t count, size_t threads, const std::function<void(size_t position)>& work)
{
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t at = next++; at < count; at = next++)
                work(at);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            next = count; // the others stop after their current position
        }
    };
    std::vector<std::thread> started;
    started.reserve(threads);
    try {
        // Counts from 1 because the calling thread works too: 8 threads for 3 positions start 2.
        for (size_t i = 1; i < threads && i < count; ++i)
            started.push_back(threadWithoutStopSignals(run));
    } catch (...) {
        // Threads already started must be joined before the vector goes, since destroying a
        // joinable std::thread terminates the program.
        next = count;
        for (std::thread& thread : started)
            thread.join();
        throw;
    }
    run(); // the calling thread takes its share
    for (std::thread& thread : started)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

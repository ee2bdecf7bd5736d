// A first-in first-out queue between two threads that holds at most a fixed
// number of entries: a producer that runs ahead waits, so what is in flight
// stays bounded whatever the length of the recording.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity)
        : capacity_(capacity)
    {
    }

    // Waits for room; false (and the entry dropped) once the queue is closed.
    bool push(T entry)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notFull_.wait(lock, [&] { return closed_ || entries_.size() < capacity_; });
        if (closed_)
            return false;
        entries_.push_back(std::move(entry));
        notEmpty_.notify_one();
        return true;
    }

    // Waits for an entry; nothing once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return closed_ || !entries_.empty(); });
        if (entries_.empty())
            return std::nullopt;
        T entry = std::move(entries_.front());
        entries_.pop_front();
        notFull_.notify_one();
        return entry;
    }

    // Wakes every waiting side: producers give up, the consumer takes what
    // is left and then gets nothing.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> entries_;
    bool closed_ = false;
};

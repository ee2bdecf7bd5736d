// What a program shows and writes, in the order the program produces it,
// while its image files are written on threads of their own.
//
// The program hands over its console lines and its image writes one after
// the other, as if it wrote each image on the spot. The writes run behind on
// the writing threads, several at once, but each file gets its final name
// only after every file handed over before it, so the files appear on disk
// in order. A line is printed only once every image handed over before it
// has its final name, so the lines read exactly as if every write had been
// done on the spot. When a write fails, no later image gets its final name
// and every line handed over after that image is dropped: the failure is the
// last thing that happened.
//
// What waits to be written is bounded: each write has a weight (1 unless the
// program gives another, such as its size in bytes), and handing over a
// write waits while the writes not yet done would weigh more than the
// capacity. A write heavier than the capacity goes alone.
//
// say() and write() are called from one thread, the program's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/bounded_queue.h"
#include "files/file_digest.h"

// An image to write with the owner of its pixels: the output holds the
// owner until the file is encoded, and drops it before the write's weight
// leaves the queue, so memory given back by the owner is never more than
// the queue holds.
struct OwnedImage {
    cv::Mat image;                      // its pixels are the owner's
    std::shared_ptr<const void> owner; // keeps them in place
};

// The first write that failed: the file's name and the system's errno.
struct WriteFailure {
    std::string name;
    int error = 0;
};

class OrderedOutput {
public:
    struct Options {
        unsigned writers = 1;  // writing threads
        uint64_t capacity = 1; // total weight of the writes not yet done
        // Called on a writing thread before each write, with its file name.
        std::function<void(OrderedOutput&, const std::string&)> beforeWrite;
        // Prints one line; printMessage when empty. Called with the lock of
        // standard error held.
        std::function<void(const std::string&)> printLine;
        // When set, every file's checksum, made from the bytes as they are
        // written, is handed to it with the file's name right after the
        // file got its final name, in the files' order and before the
        // write's own AfterWrite; false fails the output under digestsName
        // (errno telling why).
        std::function<bool(const std::string& name, const FileDigest& digest)> onDigest;
        std::string digestsName;
    };
    // Runs after a file got its final name and before any later file gets
    // its own; false fails the output under `name` (errno telling why).
    struct AfterWrite {
        std::function<bool()> action;
        std::string name;
    };

    // One writing thread; at most maxPendingWrites writes wait while one is
    // being written.
    explicit OrderedOutput(size_t maxPendingWrites);
    // Throws std::system_error when a writing thread cannot be started (and
    // std::bad_alloc), after ending the ones that were.
    explicit OrderedOutput(Options options);
    // Finishes the writes handed over (none after a failed one) and joins
    // the writing threads.
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // A line for standard error, printed once the writes before it are done.
    void say(const std::string& line);
    // A line about the present, printed at once from any thread; nothing
    // after a failure.
    void sayNow(const std::string& line);
    // Writes `image` to the file `name` after the writes before it. Waits
    // while there is no room for `weight`; returns at once after a failure.
    // `image` may be a view: its pixels must stay in place until settle()
    // has returned.
    void write(const std::string& name, const cv::Mat& image, uint64_t weight = 1, AfterWrite after = {});
    // The same for an image whose pixels its owner keeps: nothing to keep
    // in place for the caller.
    void write(const std::string& name, OwnedImage image, uint64_t weight = 1, AfterWrite after = {});
    // True when a write of `weight` would have to wait for room now.
    bool full(uint64_t weight) const;
    // The weight of the writes handed over and not done yet.
    uint64_t pendingWeight() const;
    // Waits until every write handed over is done or one has failed; every
    // line that may be printed is printed by then.
    void settle();
    // The first write that failed, if any. What a writing thread could not
    // survive (running out of memory while encoding) is thrown here instead.
    std::optional<WriteFailure> failure() const;

private:
    struct Write {
        uint64_t number; // from 0, in the order handed over
        std::string name;
        OwnedImage image;
        uint64_t weight;
        AfterWrite after;
    };
    struct Line {
        std::string text;
        uint64_t writesBefore; // writes handed over before the line
    };

    void writeAll();
    // Ends the writing threads once the writes handed over are done.
    void joinWriters();
    // Writes and commits one; the failure when it fails.
    std::optional<WriteFailure> writeInTurn(Write& write);
    // With mutex_ held: prints the held lines whose writes are all done.
    void printReadyLines();

    Options options_;
    BoundedQueue<Write> writes_;
    mutable std::mutex mutex_;
    std::condition_variable progress_; // a write done or failed
    std::deque<Line> heldLines_;
    uint64_t handedOver_ = 0;    // writes; only the program's thread changes it
    uint64_t done_ = 0;          // writes with their final names, a prefix
    uint64_t pendingWeight_ = 0; // of the writes handed over and not done
    std::optional<WriteFailure> failed_;
    std::exception_ptr crashed_; // set with failed_
    std::vector<std::thread> threads_;
};

// For the ways out that end the process on the spot (a failed library call,
// an image the program cannot use): lets the writes and lines handed over so
// far reach the disk and the console first, as they would have if every
// write had been done on the spot. Then keeps standard error for the caller's
// last line. Works whether or not an OrderedOutput exists.
void settleOutputBeforeAbort();

// Test support: a clean simulator configuration per test, and the records
// a test reads, released when the test ends.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyvra.h"
#include "temp_dir.h"

namespace simtest {

// The threads of OpenCV's loops in this process, as many as given while
// this is held.
class OpenCvThreads {
public:
    explicit OpenCvThreads(int threads);
    ~OpenCvThreads();
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int before_;
};

using Variables = std::map<std::string, std::string>;

// Sets MORVEX_SIM_* for one test (every one not named is unset) and puts
// back the previous values afterwards.
class SimEnvironment {
public:
    explicit SimEnvironment(const Variables& variables = {});
    ~SimEnvironment();
    SimEnvironment(const SimEnvironment&) = delete;
    SimEnvironment& operator=(const SimEnvironment&) = delete;

private:
    std::map<std::string, std::string> saved_;
    std::vector<std::string> unsetAfter_;
};

// The text kyvraGetErrorString gives for `status` (1024-byte buffer).
std::string errorText(int status);

// The cids of kyvraEnumerateDeviceList (the list is released again).
std::vector<std::string> enumerateCids();

// Reads every line of a text file.
std::vector<std::string> readLines(const std::string& path);

// Releases library-made records with kyvraFreeImage when destroyed.
struct ImageDeleter {
    void operator()(_KyvraImage* image) const { kyvraFreeImage(image); }
};
using ImageHolder = std::unique_ptr<_KyvraImage, ImageDeleter>;

// A test with the simulator initialised for the given environment and
// device 0 open; everything is released and shut down at the end.
class SimTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Sets the environment, initialises, and (when `openFirst`) opens
    // device 0. Fails the test on any error.
    void start(const std::map<std::string, std::string>& variables = {}, bool openFirst = true);

    // One read of `types`; kOk or the read's status. On success the
    // records are held in `images`.
    // One kyvraDeviceReadData of the open device; `wait` is its sixth
    // argument (1: wait for the next frame set, 0: do not).
    int read(const std::vector<int>& types, std::vector<ImageHolder>& images, int wait = 1);

    int valuei(int id);

    // The value calls of the open device made one after the other until
    // `done` turns true: calls another thread's work lets through while it
    // runs.
    struct CallsMeanwhile {
        int answered = 0; // returned before `done` turned true
        // When the first call was made; a loaded machine may give this
        // thread no processor until the other's work is nearly over.
        std::chrono::steady_clock::time_point firstCall{};
    };
    CallsMeanwhile callsAnsweredUntil(const std::atomic<bool>& done);

    // Whether `calls` can tell if the work that ended at `ended` let calls
    // through: it went on for a good while after the first call was made,
    // long enough for any call not held up by it to return.
    static bool canTell(const CallsMeanwhile& calls, std::chrono::steady_clock::time_point ended);

    std::unique_ptr<SimEnvironment> env_;
    KyvraDevice device_ = nullptr;
    bool initialized_ = false;
};

} // namespace simtest

#include "sim_session.h"

#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace simtest {

namespace {

// Only the variables in this list are saved, set and restored. A name that a test passes but that
// is missing here is silently ignored, so a new simulator variable has to be added.
const char* const kVariables[] = {"MORVEX_SIM_RIGS",  "MORVEX_SIM_FPS",  "MORVEX_SIM_FAIL",      "MORVEX_SIM_TRACE",
                                  "MORVEX_SIM_INDEX", "MORVEX_SIM_DROP", "MORVEX_SIM_PHOTOMETRY"};
// Tests compare pixels with the scene, so their sensors are ideal unless
// a test asks for others.
const char* const kPhotometry = "MORVEX_SIM_PHOTOMETRY";

} // namespace

SimEnvironment::SimEnvironment(const std::map<std::string, std::string>& variables)
{
    for (const char* name : kVariables) {
        // The old value is copied into a string before any change, because the pointer from getenv
        // may not survive the setenv below.
        if (const char* old = std::getenv(name))
            saved_[name] = old;
        else
            unsetAfter_.push_back(name);
        const auto it = variables.find(name);
        if (it == variables.end() && std::string(name) == kPhotometry)
            ::setenv(name, "none", 1);
        else if (it == variables.end())
            ::unsetenv(name);
        else
            ::setenv(name, it->second.c_str(), 1);
    }
}

SimEnvironment::~SimEnvironment()
{
    for (const auto& [name, value] : saved_)
        ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : unsetAfter_)
        ::unsetenv(name.c_str());
}

std::string errorText(int status)
{
    // Zeroed, so the result is an empty text if nothing is written.
    char buffer[1024] = {};
    kyvraGetErrorString(status, buffer, sizeof buffer);
    return buffer;
}

std::vector<std::string> enumerateCids()
{
    std::vector<std::string> cids;
    _KyvraDeviceList* list = nullptr;
    // A failed enumeration looks the same as one without devices. Tests that need the status call
    // the library function themselves.
    if (kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list) != KYVRA_SUCCESS)
        return cids;
    for (int i = 0; i < list->cid_count; ++i)
        cids.emplace_back(list->cid[i]);
    kyvraFreeDeviceList(list);
    return cids;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void SimTest::start(const std::map<std::string, std::string>& variables, bool openFirst)
{
    // Call TearDown before a second `start` in one test. The new environment is built before the
    // old one is destroyed, and the old one would then put its saved values over the new ones.
    env_ = std::make_unique<SimEnvironment>(variables);
    const int status = kyvraInitialize();
    ASSERT_EQ(status, KYVRA_SUCCESS) << errorText(status);
    initialized_ = true;
    if (!openFirst)
        return;
    const std::vector<std::string> cids = enumerateCids();
    ASSERT_FALSE(cids.empty());
    ASSERT_EQ(kyvraOpenDevice(cids[0].c_str(), &device_), KYVRA_SUCCESS);
}

// Tests may call this themselves to end a session early. It clears what it has released, so the
// call that the test framework makes afterwards finds nothing left to do.
void SimTest::TearDown()
{
    if (device_ != nullptr)
        kyvraCloseDevice(device_);
    device_ = nullptr;
    if (initialized_)
        kyvraShutdown();
    initialized_ = false;
    env_.reset();
}

SimTest::CallsMeanwhile SimTest::callsAnsweredUntil(const std::atomic<bool>& done)
{
    CallsMeanwhile calls;
    while (!done) {
        if (calls.firstCall == std::chrono::steady_clock::time_point{})
            calls.firstCall = std::chrono::steady_clock::now();
        int sensors = 0;
        EXPECT_EQ(kyvraGetDeviceValuei(device_, KYVRA_SENSOR_COUNT, &sensors), KYVRA_SUCCESS);
        if (!done)
            ++calls.answered;
    }
    return calls;
}

OpenCvThreads::OpenCvThreads(int threads) : before_(cv::getNumThreads())
{
    cv::setNumThreads(threads);
}

OpenCvThreads::~OpenCvThreads()
{
    cv::setNumThreads(before_);
}

bool SimTest::canTell(const CallsMeanwhile& calls, std::chrono::steady_clock::time_point ended)
{
    // A value call takes microseconds; a tenth of a second leaves room for
    // a thread that a busy machine keeps waiting for its turn.
    return calls.firstCall != std::chrono::steady_clock::time_point{} &&
           ended - calls.firstCall > std::chrono::milliseconds(100);
}

int SimTest::read(const std::vector<int>& types, std::vector<ImageHolder>& images, int wait)
{
    std::vector<_KyvraImage*> raw(types.size(), nullptr);
    const int status = kyvraDeviceReadData(device_, static_cast<int>(types.size()), types.data(), nullptr,
                                           raw.data(), wait);
    // Releases the records of an earlier read, on failure too, so the caller never mistakes old
    // records for new ones.
    images.clear();
    if (status == KYVRA_SUCCESS)
        for (_KyvraImage* image : raw)
            images.emplace_back(image);
    return status;
}

int SimTest::valuei(int id)
{
    // An unlikely value, so that after a failed query the caller's comparison fails as well.
    int value = -12345;
    EXPECT_EQ(kyvraGetDeviceValuei(device_, id, &value), KYVRA_SUCCESS) << "id " << id;
    return value;
}

} // namespace simtest

// The ordered output shared by rig_capture and rig_develop: files written on
// several threads get their final names in the order handed over, lines
// wait for the files before them, a failure ends both, and the weight of
// what waits is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "recording/ordered_output.h"
#include "base/program_guard.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Holds writes up until opened, and counts who has arrived.
class Gate {
public:
    void pass(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.insert(name);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || openFor_.count(name) > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void openFor(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openFor_.insert(name);
        changed_.notify_all();
    }
    void waitForArrivals(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return arrived_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> arrived_;
    std::set<std::string> openFor_;
    bool open_ = false;
};

class OrderedOutputTest : public testing::Test {
protected:
    TempDir dir;
    WorkingDirectory inDir{dir.path()};
    Gate gate;
    std::mutex linesMutex;
    std::vector<std::string> printed;
    std::vector<std::string> afterWrites; // in the order they ran

    OrderedOutput::Options options(unsigned writers, uint64_t capacity)
    {
        OrderedOutput::Options o;
        o.writers = writers;
        o.capacity = capacity;
        o.beforeWrite = [this](OrderedOutput&, const std::string& name) { gate.pass(name); };
        o.printLine = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            printed.push_back(line);
        };
        return o;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        return printed;
    }
    OrderedOutput::AfterWrite recordAfter(const std::string& name)
    {
        return {[this, name] {
                    std::lock_guard<std::mutex> lock(linesMutex);
                    afterWrites.push_back(name);
                    return true;
                },
                "record"};
    }
    size_t entries() const
    {
        size_t n = 0;
        for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    static cv::Mat image(int value) { return cv::Mat(8, 8, CV_8UC1, cv::Scalar(value)); }
};

TEST_F(OrderedOutputTest, LaterFilesWaitForAnEarlierSlowOne)
{
    gate.openFor("b.bmp");
    gate.openFor("c.bmp");
    {
        OrderedOutput output(options(3, 100));
        output.say("before a");
        output.write("a.bmp", image(1), 1, recordAfter("a"));
        output.say("before b");
        output.write("b.bmp", image(2), 1, recordAfter("b"));
        output.say("before c");
        output.write("c.bmp", image(3), 1, recordAfter("c"));
        output.say("end");

        // b and c are written while a is held up, but keep their temporary
        // names until a has its final one.
        gate.waitForArrivals(3);
        for (int i = 0; i < 500 && entries() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(fs::exists(dir.path() / "b.bmp"));
        EXPECT_FALSE(fs::exists(dir.path() / "c.bmp"));
        EXPECT_EQ(lines(), std::vector<std::string>{"before a"});

        gate.open();
        output.settle();
        EXPECT_FALSE(output.failure());
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"before a", "before b", "before c", "end"}));
    EXPECT_EQ(afterWrites, (std::vector<std::string>{"a", "b", "c"}));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_EQ(entries(), 3u) << "no temporary file is left";
}

TEST_F(OrderedOutputTest, AFailedWriteEndsFilesAndLinesAfterIt)
{
    struct Case {
        const char* name;
        bool blockRename;           // a directory under b.bmp: its rename fails
        bool failAfterWrite;        // b's after-write action fails
        const char* failure;        // the name the failure carries
        std::vector<std::string> after; // after-write actions that ran
        std::vector<const char*> files;
    };
    const Case cases[] = {
        {"FileCannotBeRenamed", true, false, "b.bmp", {"a"}, {"a.bmp"}},
        {"ActionAfterTheFileFails", false, true, "stamps", {"a"}, {"a.bmp", "b.bmp"}},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        printed.clear();
        afterWrites.clear();
        if (c.blockRename)
            fs::create_directories(dir.path() / "b.bmp" / "occupied");
        Gate held;
        OrderedOutput::Options o = options(2, 100);
        o.beforeWrite = [&](OrderedOutput&, const std::string& name) { held.pass(name); };
        std::optional<WriteFailure> failure;
        {
            OrderedOutput output(o);
            output.say("before a");
            output.write("a.bmp", image(1), 1, recordAfter("a"));
            output.say("before b");
            OrderedOutput::AfterWrite afterB = recordAfter("b");
            if (c.failAfterWrite)
                afterB = {[] {
                              errno = ENOSPC;
                              return false;
                          },
                          "stamps"};
            output.write("b.bmp", image(2), 1, afterB);
            output.say("before c");
            output.write("c.bmp", image(3), 1, recordAfter("c"));
            output.say("before d");
            output.write("d.bmp", image(4), 1, recordAfter("d"));
            output.say("end");
            // c and d may be written before b fails: they never get their names.
            held.openFor("c.bmp");
            held.openFor("d.bmp");
            held.openFor("a.bmp");
            held.openFor("b.bmp");
            output.settle();
            failure = output.failure();
            output.say("after the failure");
            output.sayNow("said now after the failure");
        }
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->name, c.failure) << c.name;
        if (c.failAfterWrite) {
            EXPECT_EQ(failure->error, ENOSPC) << c.name;
        }
        EXPECT_EQ(lines(), (std::vector<std::string>{"before a", "before b"})) << c.name;
        EXPECT_EQ(afterWrites, c.after) << c.name;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.is_regular_file())
                names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>(c.files.begin(), c.files.end()))
            << c.name << ": no later file and no temporary file";
    }
}

TEST_F(OrderedOutputTest, HandingOverWaitsWhileWhatWaitsWeighsTooMuch)
{
    std::atomic<int> handedOver{0};
    {
        OrderedOutput output(options(2, 10));
        output.write("a.bmp", image(1), 4);
        output.write("b.bmp", image(2), 4);
        EXPECT_EQ(output.pendingWeight(), 8u);
        EXPECT_TRUE(output.full(4));
        EXPECT_FALSE(output.full(2));
        std::thread producer([&] {
            output.write("c.bmp", image(3), 4);
            ++handedOver;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(handedOver.load(), 0) << "the third write waits for room";
        gate.openFor("a.bmp");
        producer.join(); // a is done: room for c
        EXPECT_EQ(handedOver.load(), 1);
        gate.open();
        output.settle();
        EXPECT_EQ(output.pendingWeight(), 0u);
        // Heavier than the whole capacity: it goes alone, without waiting.
        output.write("d.bmp", image(4), 25);
        output.settle();
    }
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// A writing thread that cannot start, after others have: the ones started
// end, and the program's guard gives its line and status 5 instead of
// std::terminate. The address space is limited so that one more thread
// stack (8 MB or more) cannot be mapped once the first writer runs.
[[maybe_unused]] int outputWithWritersThatCannotAllStart(int, char**)
{
    OrderedOutput::Options options;
    options.writers = 64; // 64 stacks can never fit in what is left below
    options.capacity = 4;
    limitOwnAddressSpace(48u << 20);
    OrderedOutput output(options);
    return 0;
}

TEST(OrderedOutputDeathTest, WriterThatCannotStartIsTheGuardsLineNotTerminate)
{
#if defined(RIG_TOOLS_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
#else
    if (std::getenv("RIG_TEST_LAUNCHER") != nullptr)
        GTEST_SKIP() << "an emulator's own address space would be limited";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    char name[] = "ordered_output_test";
    char* argv[] = {name, nullptr};
    EXPECT_EXIT(std::exit(runGuardedProgram(1, argv, outputWithWritersThatCannotAllStart, "starting the writers")),
                testing::ExitedWithCode(kExitOutOfResources),
                "Cannot start a thread while starting the writers: Resource temporarily unavailable");
#endif
}

} // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "frame_buffer_pool.h"

namespace {

// The pool's thread makes spares in its own time: wait for them, however
// slow the machine, and fail only if they never come.
bool eventually(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The memory the pool asks for: every buffer it makes, from whichever
// thread, with the size it was made at.
class Memory {
public:
    FrameBufferPool::MakeMemory maker()
    {
        return [this](size_t bytes) {
            std::unique_ptr<FrameBufferPool::Memory> memory = FrameBufferPool::mappedMemory(bytes);
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes > 0)
                made_.insert(memory->data());
            sizes_.push_back(bytes);
            return memory;
        };
    }
    size_t buffersMade() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_.size();
    }
    // Whether the buffer's pixels are memory made at its size by the maker.
    bool madeHere(FrameBufferPool::Buffer& buffer) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_.count(buffer.data()) != 0;
    }
    std::vector<size_t> sizes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sizes_;
    }

private:
    mutable std::mutex mutex_;
    std::set<const unsigned char*> made_;
    std::vector<size_t> sizes_;
};

TEST(FrameBufferPool, ExpectedSizeMakesTheSparesBeforeTheFirstTake)
{
    Memory memory;
    FrameBufferPool pool(1 << 20, 4, 1000, memory.maker());
    EXPECT_EQ(memory.sizes(), (std::vector<size_t>{1000, 1000, 1000, 1000}));
    FrameBufferPool::Buffer first = pool.take(1000);
    EXPECT_EQ(first.size(), 1000u);
    EXPECT_TRUE(memory.madeHere(first));
    EXPECT_EQ(memory.sizes().size(), 4u) << "the first take is a spare, made ahead";
}

TEST(FrameBufferPool, SparesTooLargeForTheBoundAreNotMadeAhead)
{
    Memory memory;
    FrameBufferPool pool(4000, 4, 1001, memory.maker());
    EXPECT_EQ(memory.buffersMade(), 0u);
}

// Buffers out at once never share memory; the pool keeps its spares topped
// up as the reader takes them, and stops at its bound however many are out.
TEST(FrameBufferPool, KeepsSparesReadyWithinItsBound)
{
    constexpr size_t kBytes = 4096;
    constexpr size_t kSpares = 3;
    constexpr size_t kBound = 10 * kBytes;
    Memory memory;
    FrameBufferPool pool(kBound, kSpares, 0, memory.maker());
    std::vector<FrameBufferPool::Buffer> out;
    std::set<const unsigned char*> pixels;
    for (size_t i = 0; i < 6; ++i) {
        out.push_back(pool.take(kBytes));
        EXPECT_EQ(out.back().size(), kBytes);
        EXPECT_TRUE(pixels.insert(out.back().data()).second) << "buffer " << i << " is another's";
        // The ones out and the spares behind them.
        ASSERT_TRUE(eventually([&] { return memory.buffersMade() == i + 1 + kSpares; })) << "after take " << i;
    }
    // Six out and three spare: 9 x 4096 within 10 x 4096 + 3 spares.
    EXPECT_EQ(memory.buffersMade(), 9u);
    while (out.size() < 13)
        out.push_back(pool.take(kBytes));

    // All given back: they are handed out again before any new memory, and
    // the pool holds no more than its bound and its spares (13 of 4096):
    // the 14th take at the latest needs a new buffer.
    std::set<const unsigned char*> givenBack;
    for (FrameBufferPool::Buffer& buffer : out)
        givenBack.insert(buffer.data());
    ASSERT_EQ(givenBack.size(), 13u);
    out.clear(); // each handle gives its buffer back
    const size_t made = memory.buffersMade();
    std::vector<FrameBufferPool::Buffer> takenAgain;
    while (memory.buffersMade() == made && takenAgain.size() <= 20)
        takenAgain.push_back(pool.take(kBytes));
    ASSERT_FALSE(takenAgain.empty());
    std::set<const unsigned char*> fromBefore;
    for (size_t i = 0; i + 1 < takenAgain.size(); ++i)
        fromBefore.insert(takenAgain[i].data());
    EXPECT_EQ(fromBefore, givenBack) << "what was given back is used again, and nothing more was held";
    EXPECT_FALSE(givenBack.count(takenAgain.back().data())) << "the first new buffer comes after them";
}

// A handle moved on goes back once, from wherever it ends up; one that
// outlives the pool keeps its memory until it goes.
TEST(FrameBufferPool, BuffersGoBackByThemselvesAndMayOutliveThePool)
{
    Memory memory;
    std::vector<FrameBufferPool::Buffer> kept;
    {
        FrameBufferPool pool(1 << 20, 0, 0, memory.maker());
        FrameBufferPool::Buffer first = pool.take(100);
        const unsigned char* pixels = first.data();
        FrameBufferPool::Buffer moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.size(), 100u);
        std::thread([buffer = std::move(moved)] {}).join();
        // Given back once, by the thread that dropped it: the next two takes
        // are that buffer and then one new one.
        FrameBufferPool::Buffer again = pool.take(100);
        EXPECT_EQ(again.data(), pixels);
        kept.push_back(pool.take(200));
        EXPECT_EQ(memory.buffersMade(), 2u);
    }
    ASSERT_EQ(kept.front().size(), 200u);
    kept.front().data()[199] = 7; // still its memory
    kept.clear();
}

} // namespace

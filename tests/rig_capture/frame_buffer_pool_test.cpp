#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

TEST(FrameBufferPool, ExpectedSizeMakesTheSparesBeforeTheFirstTake)
{
    FrameBufferPool pool(1 << 20, 4, 1000);
    EXPECT_EQ(pool.buffersMade(), 4u);
    EXPECT_EQ(pool.buffersFree(), 4u);
    EXPECT_EQ(pool.take(1000).size(), 1000u);
}

TEST(FrameBufferPool, SparesTooLargeForTheBoundAreNotMadeAhead)
{
    FrameBufferPool pool(4000, 4, 1001);
    EXPECT_EQ(pool.buffersMade(), 0u);
}

// Buffers out at once never share memory; the pool keeps its spares topped
// up as the reader takes them, and stops at its bound however many are out.
TEST(FrameBufferPool, KeepsSparesReadyWithinItsBound)
{
    constexpr size_t kBytes = 4096;
    constexpr size_t kSpares = 3;
    constexpr size_t kBound = 10 * kBytes;
    FrameBufferPool pool(kBound, kSpares);
    std::vector<FrameBufferPool::Buffer> out;
    std::set<const unsigned char*> memory;
    for (int i = 0; i < 6; ++i) {
        out.push_back(pool.take(kBytes));
        EXPECT_EQ(out.back().size(), kBytes);
        EXPECT_TRUE(memory.insert(out.back().data()).second) << "buffer " << i << " is another's";
        ASSERT_TRUE(eventually([&] { return pool.buffersFree() == kSpares; })) << "after take " << i;
    }
    // Six out and three spare: 9 x 4096 within 10 x 4096 + 3 spares.
    EXPECT_EQ(pool.buffersMade(), 9u);
    while (out.size() < 13)
        out.push_back(pool.take(kBytes));
    EXPECT_LE(pool.buffersMade() * kBytes, kBound + kSpares * kBytes);

    out.clear(); // each handle gives its buffer back
    const size_t made = pool.buffersMade();
    EXPECT_EQ(pool.buffersFree(), made);
    for (int i = 0; i < 13; ++i)
        out.push_back(pool.take(kBytes));
    EXPECT_EQ(pool.buffersMade(), made) << "what was given back is used again";
}

// A handle moved on goes back once, from wherever it ends up; one that
// outlives the pool keeps its memory until it goes.
TEST(FrameBufferPool, BuffersGoBackByThemselvesAndMayOutliveThePool)
{
    std::vector<FrameBufferPool::Buffer> kept;
    {
        FrameBufferPool pool(1 << 20, 0);
        FrameBufferPool::Buffer first = pool.take(100);
        FrameBufferPool::Buffer moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.size(), 100u);
        std::thread([buffer = std::move(moved)] {}).join();
        EXPECT_EQ(pool.buffersFree(), 1u) << "given back once, by the thread that dropped it";
        EXPECT_EQ(pool.buffersMade(), 1u);
        kept.push_back(pool.take(200));
    }
    ASSERT_EQ(kept.front().size(), 200u);
    kept.front().data()[199] = 7; // still its memory
    kept.clear();
}

} // namespace

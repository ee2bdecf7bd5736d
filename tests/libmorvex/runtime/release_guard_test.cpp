// ReleaseOnFailure: what a failing call made is released, whether or not
// it was registered yet; what it hands over stays.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ownership.h"

namespace {

int destroyedBlocks = 0;

// Given to the guard and to handOut alike, so a block is counted whichever of them ends up
// destroying it.
void countAndFree(void* block)
{
    ++destroyedBlocks;
    std::free(block);
}

class ReleaseGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        destroyedBlocks = 0;
        // The registry may already hold entries from elsewhere in the process, so tests compare
        // with this snapshot and do not expect an empty list.
        before_ = morvex::unreleasedLines();
    }

    std::vector<std::string> before_;
};

TEST_F(ReleaseGuardTest, UnregisteredBlockIsDestroyedWhenNotHandedOver)
{
    {
        // The inner scope ends the guard's life before the count is checked.
        morvex::ReleaseOnFailure guard(std::malloc(16), countAndFree);
    }
    EXPECT_EQ(destroyedBlocks, 1);
}

TEST_F(ReleaseGuardTest, RegisteredBlockIsTakenBackWhenAStepThrows)
{
    // The block is known to both guard and registry when the exception unwinds the scope. It must
    // leave the registry and be destroyed once: a count of 2 would mean a double free.
    EXPECT_THROW(
        {
            morvex::ReleaseOnFailure guard(std::malloc(16), countAndFree);
            morvex::handOut(morvex::Owned::Allocation, guard.get(), countAndFree);
            throw std::runtime_error("a later step fails");
        },
        std::runtime_error);
    EXPECT_EQ(destroyedBlocks, 1);
    EXPECT_EQ(morvex::unreleasedLines(), before_);
}

TEST_F(ReleaseGuardTest, HandedOverBlockStays)
{
    void* kept = nullptr;
    {
        morvex::ReleaseOnFailure guard(std::malloc(16), countAndFree);
        morvex::handOut(morvex::Owned::Allocation, guard.get(), countAndFree);
        kept = guard.handOver();
    }
    EXPECT_EQ(destroyedBlocks, 0);
    EXPECT_TRUE(morvex::isOut(kept, morvex::Owned::Allocation));
    // After the hand over the registry alone releases the block, through the function given to
    // handOut. This also keeps the test from leaving an entry behind.
    morvex::takeBack(kept, {morvex::Owned::Allocation}, "kyvraFree");
    EXPECT_EQ(destroyedBlocks, 1);
}

TEST_F(ReleaseGuardTest, MovedGuardReleasesOnce)
{
    {
        // Covers move construction and move assignment to an empty guard. Three guards are
        // destroyed here, but only the last one still holds the block.
        morvex::ReleaseOnFailure first(std::malloc(16), countAndFree);
        morvex::ReleaseOnFailure second(std::move(first));
        morvex::ReleaseOnFailure third;
        third = std::move(second);
    }
    EXPECT_EQ(destroyedBlocks, 1);
}

} // namespace

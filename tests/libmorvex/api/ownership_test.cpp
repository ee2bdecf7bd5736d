// Ownership: every release of something never handed out, released twice
// or given to the wrong operation ends the process with one "libmorvex: "
// line; the right releases and null pointers do not.
#include <cstdlib>
#include <functional>
#include <set>

#include "dying_message.h"
#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Runs each faulty release in a child process and matches the line it dies with, then checks in
// the test process itself that null pointers, empty blocks and reused addresses cause no such end.
// A case pairs a function that gets the open device with a pattern for the message. The patterns
// show how a pointer is named: a letter and a number if the library handed it out, its plain
// address if not.
class OwnershipTest : public SimTest {
protected:
    // "threadsafe" re-executes the test binary for each death test; under an
    // emulator (RIG_TEST_LAUNCHER set) that exec of a foreign binary fails,
    // so there the child is forked without exec.
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = std::getenv("RIG_TEST_LAUNCHER") != nullptr ? "fast" : "threadsafe";
    }
};

// Gives out the bare record, so that the caller decides how, and how often, it is released. If the
// read fails, the failure is recorded and the result may be null.
_KyvraImage* readOne(KyvraDevice device)
{
    const int types[] = {16};
    _KyvraImage* image = nullptr;
    EXPECT_EQ(kyvraDeviceReadData(device, 1, types, nullptr, &image, 1), KYVRA_SUCCESS);
    return image;
}

TEST_F(OwnershipTest, FaultyReleasesAbortWithOneLine)
{
    const struct {
        const char* what;
        std::function<void(KyvraDevice)> release;
        const char* message;
    } cases[] = {
        {"record built in kyvraAlloc memory to kyvraFreeImage",
         [](KyvraDevice) {
             // The block has the size of an image record, but what counts is the call that handed
             // it out.
             auto* record = static_cast<_KyvraImage*>(kyvraAlloc(sizeof(_KyvraImage)));
             kyvraFreeImage(record);
         },
         "^libmorvex: kyvraFreeImage\\(A[0-9]+\\): wrong operation, A[0-9]+ is memory from kyvraAlloc, released "
         "with kyvraFree\n"},
        {"record on the stack to kyvraFreeImage",
         [](KyvraDevice) {
             _KyvraImage record{};
             kyvraFreeImage(&record);
         },
         "^libmorvex: kyvraFreeImage\\(0x[0-9a-f]+\\): pointer not handed out by libmorvex\n"},
        {"image released twice",
         [](KyvraDevice device) {
             _KyvraImage* image = readOne(device);
             kyvraFreeImage(image);
             kyvraFreeImage(image);
         },
         "^libmorvex: kyvraFreeImage\\(I[0-9]+\\): released twice\n"},
        {"image to kyvraFree",
         [](KyvraDevice device) { kyvraFree(readOne(device)); },
         "^libmorvex: kyvraFree\\(I[0-9]+\\): wrong operation"},
        {"memory released twice",
         [](KyvraDevice) {
             // Even an empty block has an address of its own, so its second release is noticed
             // too.
             void* memory = kyvraAlloc(0);
             kyvraFree(memory);
             kyvraFree(memory);
         },
         "^libmorvex: kyvraFree\\(A[0-9]+\\): released twice\n"},
        {"stack memory to kyvraFree",
         [](KyvraDevice) {
             int local = 0;
             kyvraFree(&local);
         },
         "^libmorvex: kyvraFree\\(0x[0-9a-f]+\\): pointer not handed out"},
        {"device list to kyvraFree",
         [](KyvraDevice) {
             _KyvraDeviceList* list = nullptr;
             // The status is not checked. If list stayed null, kyvraFree would simply return, and
             // the case would fail because the child did not die.
             kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
             kyvraFree(list);
         },
         "^libmorvex: kyvraFree\\(L[0-9]+\\): wrong operation"},
        {"device list released twice",
         [](KyvraDevice) {
             _KyvraDeviceList* list = nullptr;
             kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
             kyvraFreeDeviceList(list);
             kyvraFreeDeviceList(list);
         },
         "^libmorvex: kyvraFreeDeviceList\\(L[0-9]+\\): released twice\n"},
        {"device closed twice",
         [](KyvraDevice device) {
             kyvraCloseDevice(device);
             kyvraCloseDevice(device);
         },
         "^libmorvex: kyvraCloseDevice\\(D[0-9]+\\): released twice\n"},
        {"text to kyvraFreeImage",
         [](KyvraDevice device) {
             char* text = nullptr;
             kyvraGetDeviceValues(device, KYVRA_DEVICE_MODEL, &text);
             // The cast only satisfies the parameter type; the pointer is still the text's.
             kyvraFreeImage(reinterpret_cast<_KyvraImage*>(text));
         },
         "^libmorvex: kyvraFreeImage\\(S[0-9]+\\): wrong operation"},
        {"device to kyvraReleaseModule",
         [](KyvraDevice device) { kyvraReleaseModule(device); },
         "^libmorvex: kyvraReleaseModule\\(D[0-9]+\\): wrong operation, D[0-9]+ is a device, released with "
         "kyvraCloseDevice\n"},
    };
    for (const auto& c : cases) {
        // In the "threadsafe" style the child runs this test again from its beginning up to its
        // own death test, so each case needs a complete start and TearDown of its own.
        start();
        // The release happens in the child alone. Even the case that closes the device leaves this
        // process's device_ open for TearDown.
        EXPECT_DEATH(c.release(device_), dyingMessage(c.message)) << c.what;
        TearDown();
    }
}

TEST_F(OwnershipTest, NullIsNoOwnershipFault)
{
    start();
    // kyvraFree has no status to check: coming back from the call is the whole test. The other
    // releases report the null as a bad argument.
    kyvraFree(nullptr);
    EXPECT_EQ(kyvraFreeImage(nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraFreeDeviceList(nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraCloseDevice(nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraReleaseModule(nullptr), morvex::kInvalidArgument);
}

TEST_F(OwnershipTest, ZeroByteAllocationsAreDistinctAndReleasable)
{
    start({}, false);
    std::set<void*> seen;
    // All eight blocks are kept until the end, since an address released earlier could rightly be
    // handed out again and would look like a duplicate.
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        void* memory = kyvraAlloc(0);
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(seen.insert(memory).second);
        blocks.push_back(memory);
    }
    for (void* memory : blocks)
        kyvraFree(memory);
}

// An address must stop counting as released once it is handed out again. Otherwise a reused one
// would end the whole test process here, as no child stands in between.
TEST_F(OwnershipTest, ReleasedAddressReusedByANewRecordIsReleasableAgain)
{
    start();
    // Whatever address the allocator reuses, a record handed out again is
    // released without complaint.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(kyvraFreeImage(readOne(device_)), KYVRA_SUCCESS);
}

} // namespace

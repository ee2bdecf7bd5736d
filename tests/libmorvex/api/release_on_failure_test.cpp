// A call that runs out of memory after it made part of its result hands
// nothing out and leaves nothing behind: every record, list, text, block,
// device or module it made is released again. Memory runs out here at a
// chosen hand-out (throwAtHandOut), which lies after the allocation of what
// is handed out; under LeakSanitizer a block freed by nobody fails the run.
#include <string>
#include <vector>

#include "kyvra.h"
#include "runtime/ownership.h"
#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

struct Case {
    const char* what;
    int failingHandOut; // 1: the call's first hand-out; 0: the call arms it itself
    int (*call)(KyvraDevice device);
};

KyvraModule constructed(int kind, const char* className)
{
    KyvraModule module = nullptr;
    kyvraConstructModule(kind, className, &module);
    return module;
}

const Case kCases[] = {
    {"device list", 1, [](KyvraDevice) {
         _KyvraDeviceList* list = nullptr;
         return kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
     }},
    {"device", 1, [](KyvraDevice) {
         KyvraDevice device = nullptr;
         return kyvraOpenDevice("sim0:vorlin6kq2v418", &device);
     }},
    {"text", 1, [](KyvraDevice device) {
         char* text = nullptr;
         return kyvraGetDeviceValues(device, KYVRA_DEVICE_MODEL, &text);
     }},
    {"memory", 1, [](KyvraDevice) { return kyvraAlloc(100) == nullptr ? morvex::kOutOfMemory : 0; }},
    {"first record of a read", 1, [](KyvraDevice device) {
         const int types[] = {16, 1, 17};
         _KyvraImage* images[3] = {};
         return kyvraDeviceReadData(device, 3, types, nullptr, images, 1);
     }},
    {"last record of a read", 3, [](KyvraDevice device) {
         const int types[] = {16, 1, 17};
         _KyvraImage* images[3] = {};
         return kyvraDeviceReadData(device, 3, types, nullptr, images, 1);
     }},
    {"module", 1, [](KyvraDevice) {
         KyvraModule module = nullptr;
         return kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &module);
     }},
    {"filtered record", 0, [](KyvraDevice device) {
         // The output record's hand-out fails, once the inputs exist.
         KyvraModule filter = constructed(KYVRA_IMAGE_FILTER, "imf");
         const int types[] = {16};
         _KyvraImage* in = nullptr;
         kyvraDeviceReadData(device, 1, types, nullptr, &in, 1);
         morvex::throwAtHandOut(1);
         void* table = nullptr;
         kyvraGetInterface(filter, KYVRA_IMAGE_FILTER_INTERFACE, &table);
         _KyvraImage* out = nullptr;
         const int status = static_cast<KyvraImageFilterTable*>(table)->filterImage(filter, in, &out);
         kyvraFreeImage(in);
         kyvraReleaseModule(filter);
         return status;
     }},
};

class ReleaseOnFailureTest : public SimTest {
protected:
    void TearDown() override
    {
        morvex::throwAtHandOut(0);
        SimTest::TearDown();
    }
};

TEST_F(ReleaseOnFailureTest, OutOfMemoryAtAHandOutLeavesNothingOut)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        start();
        const std::vector<std::string> before = morvex::unreleasedLines();
        morvex::throwAtHandOut(c.failingHandOut);
        EXPECT_EQ(c.call(device_), morvex::kOutOfMemory);
        morvex::throwAtHandOut(0);
        EXPECT_EQ(morvex::unreleasedLines(), before);
        TearDown();
    }
}

} // namespace

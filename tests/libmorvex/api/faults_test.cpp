// Fault injection through MORVEX_SIM_FAIL: which calls fail, with what,
// and that a failed call does none of its work.
#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class FaultsTest : public SimTest {};

TEST_F(FaultsTest, RangeOfReadsDeliversNothing)
{
    // "@2-3=6" makes the second and third read fail with status 6, counted from initialisation.
    start({{"MORVEX_SIM_FAIL", "kyvraDeviceReadData@2-3=6"}});
    std::vector<int> statuses;
    std::vector<int> indices;
    for (int r = 0; r < 5; ++r) {
        const int types[] = {16, 1};
        // Cleared anew each round, so a slot that is still null after a failure was not written.
        _KyvraImage* slots[2] = {nullptr, nullptr};
        statuses.push_back(kyvraDeviceReadData(device_, 2, types, nullptr, slots, 1));
        if (statuses.back() == KYVRA_SUCCESS) {
            // The index must be taken before the image is freed.
            indices.push_back(slots[0]->index);
            kyvraFreeImage(slots[0]);
            kyvraFreeImage(slots[1]);
        } else {
            EXPECT_EQ(slots[0], nullptr);
            EXPECT_EQ(slots[1], nullptr);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 6, 6, 0, 0}));
    // Had the two failed reads used up frame sets, the indices would be 1, 4, 5.
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3})) << "a failed read takes no frame set";
    EXPECT_NE(errorText(6).find("injected"), std::string::npos);
}

TEST_F(FaultsTest, IdSelectsTheValueAndTheOutputIsLeftAlone)
{
    // In a rule, "#" picks the value id, "@" the call's number and "=" the resulting status;
    // commas separate rules.
    start({{"MORVEX_SIM_FAIL", "kyvraGetDeviceValuei#7=9,kyvraGetDeviceValuerv#49@2=5"}});
    // A value no successful call here gives, so it shows that the failed one wrote nothing.
    int value = -1;
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 7, &value), 9);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 7, &value), 9) << "without @ every matching call fails";
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 5, &value), KYVRA_SUCCESS);
    EXPECT_EQ(value, 752);
    double R[9];
    // Reading value 47 does not advance the count for 49, so of the three reads of 49 that follow
    // it is the second that fails.
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 47, R, 9), KYVRA_SUCCESS) << "other ids do not count";
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 49, R, 9), KYVRA_SUCCESS);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 49, R, 9), 5);
    EXPECT_EQ(kyvraGetDeviceValuerv(device_, 49, R, 9), KYVRA_SUCCESS);
}

TEST_F(FaultsTest, AllocationReturnsNull)
{
    // kyvraAlloc has no status, so its rule takes 0, meaning a null result. The same 0 is refused
    // for kyvraFreeImage in the malformed rules below.
    start({{"MORVEX_SIM_FAIL", "kyvraAlloc@2=0"}}, false);
    void* first = kyvraAlloc(16);
    void* second = kyvraAlloc(16);
    void* third = kyvraAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    kyvraFree(first);
    kyvraFree(third);
}

TEST_F(FaultsTest, FailedInitialisationKeepsItsCounters)
{
    SimEnvironment env(Variables{{"MORVEX_SIM_FAIL", "kyvraInitialize@1=3"}});
    EXPECT_EQ(kyvraInitialize(), 3);
    // This is call 2 for the rule. If the failed call had reset the counter, it would be call 1
    // again and fail each time.
    EXPECT_EQ(kyvraInitialize(), KYVRA_SUCCESS);
    kyvraShutdown();
    // After a shutdown the configuration is read afresh: counting restarts.
    EXPECT_EQ(kyvraInitialize(), 3);
}

TEST_F(FaultsTest, FirstListedRuleWinsAndEveryRuleCounts)
{
    // Call 1 matches the second rule alone and gives 7. Call 2 matches both, and the first listed
    // gives 4. Call 3 matches neither: the second rule counted call 2 although it lost, or it
    // would give 7 here.
    start({{"MORVEX_SIM_FAIL", "kyvraGetDeviceValuei@2=4,kyvraGetDeviceValuei@1-2=7"}});
    int value = 0;
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 5, &value), 7);
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 5, &value), 4);
    EXPECT_EQ(kyvraGetDeviceValuei(device_, 5, &value), KYVRA_SUCCESS);
}

TEST_F(FaultsTest, EveryOperationCanBeMadeToFail)
{
    const struct {
        // Where the fixture has already made the call once, the rule says "@2". With "@1", as for
        // closing and shutdown, a later call for cleaning up goes through.
        const char* rule;
        int (*call)(KyvraDevice);
    } cases[] = {
        {"kyvraEnumerateDeviceList@2=17", [](KyvraDevice) {
             _KyvraDeviceList* list = nullptr;
             return kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
         }},
        {"kyvraOpenDevice@2=17", [](KyvraDevice) {
             KyvraDevice device = nullptr;
             return kyvraOpenDevice("sim0:vorlin6kq2v418", &device);
         }},
        {"kyvraGetDeviceValues#80=17", [](KyvraDevice d) {
             char* text = nullptr;
             return kyvraGetDeviceValues(d, 80, &text);
         }},
        {"kyvraGetErrorString=17", [](KyvraDevice) {
             char buffer[8];
             return kyvraGetErrorString(0, buffer, 8);
         }},
        {"kyvraConstructModule#4=17", [](KyvraDevice) {
             KyvraModule module = nullptr;
             return kyvraConstructModule(4, "imf", &module);
         }},
        {"kyvraFreeImage=17", [](KyvraDevice d) {
             const int types[] = {16};
             _KyvraImage* image = nullptr;
             // The rule names kyvraFreeImage alone, so this read succeeds and gives the failing
             // call a real image.
             kyvraDeviceReadData(d, 1, types, nullptr, &image, 1);
             return kyvraFreeImage(image); // not released: listed at shutdown
         }},
        {"kyvraCloseDevice@1=17", [](KyvraDevice d) { return kyvraCloseDevice(d); }},
        {"kyvraShutdown@1=17", [](KyvraDevice) { return kyvraShutdown(); }},
    };
    // The fixture enumerates and opens once before each call.
    for (const auto& c : cases) {
        start({{"MORVEX_SIM_FAIL", c.rule}});
        EXPECT_EQ(c.call(device_), 17) << c.rule;
        // Shuts the library down so that the next start reads the next rule and counts from one.
        TearDown();
    }
}

TEST_F(FaultsTest, MalformedRulesStopInitialisation)
{
    // Covers a missing result, an unknown operation, an id where none is taken, call number 0, a
    // range running backwards, a result of 0 for an operation with a status, text in place of
    // numbers, and empty parts or list entries.
    const char* malformed[] = {
        "kyvraOpenDevice",          "bogus=3",           "kyvraOpenDevice#3=2", "kyvraAlloc@0=0",
        "kyvraAlloc@3-2=0",         "kyvraFreeImage=0",  "kyvraAlloc@x=0",      "setValuei#=3",
        "kyvraDeviceReadData=six",  ",",                 "kyvraShutdown=1,,",   "kyvraGetDeviceValuei#7@=3",
    };
    for (const char* rules : malformed) {
        SimEnvironment env(Variables{{"MORVEX_SIM_FAIL", rules}});
        EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration) << rules;
        EXPECT_NE(errorText(morvex::kBadConfiguration).find("MORVEX_SIM_FAIL"), std::string::npos) << rules;
        _KyvraDeviceList* list = nullptr;
        // A refused configuration must leave the library uninitialised, so the next operation
        // answers with that status.
        EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), morvex::kNotInitialized) << rules;
    }
}

} // namespace

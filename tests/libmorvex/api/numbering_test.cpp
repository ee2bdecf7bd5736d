// MORVEX_SIM_INDEX and MORVEX_SIM_DROP: how the device numbers its frame
// sets, and the frame sets it never delivers.
#include "sim_session.h"
#include "runtime/status.h"

using namespace simtest;

namespace {

// Sets the numbering variables, reads frame sets one after another and compares the index and time
// in their records with worked-out values. nextIndices takes one frame set per call, so the order
// and number of calls decide what a test sees. Malformed values are tried on kyvraInitialize
// directly, without a device.
class NumberingTest : public SimTest {
protected:
    // index of each of the raw images of sensors 0 .. 2 of the next frame set, and sensor 0's time_ns.
    std::vector<int> nextIndices(uint64_t* timeNs = nullptr)
    {
        std::vector<ImageHolder> images;
        EXPECT_EQ(read({16, 17, 18, 1}, images), KYVRA_SUCCESS);
        std::vector<int> indices;
        for (const ImageHolder& image : images)
            indices.push_back(image->index);
        // The read above is only an EXPECT, so after a failure there may be no image to take the
        // time from.
        if (timeNs != nullptr && !images.empty())
            *timeNs = images[0]->time_ns;
        return indices;
    }
};

TEST_F(NumberingTest, StepAndSensorNumberMakeTheIndex)
{
    struct Case {
        const char* index;
        std::vector<std::vector<int>> frameSets; // sensors 0, 1, 2, then the processed image of sensor 0
    };
    // The index is the frame set's number, from 1, times the step, plus the sensor number if asked
    // for: with "100+sensor", sensor 1 in frame set 2 gets 2 * 100 + 1 = 201. An empty value acts
    // like "1".
    const Case cases[] = {
        {"", {{1, 1, 1, 1}, {2, 2, 2, 2}}},
        {"1", {{1, 1, 1, 1}, {2, 2, 2, 2}}},
        {"100+sensor", {{100, 101, 102, 100}, {200, 201, 202, 200}}},
        {" 7 +sensor", {{7, 8, 9, 7}, {14, 15, 16, 14}}},
        {"0", {{0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        start({{"MORVEX_SIM_INDEX", c.index}});
        for (size_t n = 0; n < c.frameSets.size(); ++n) {
            uint64_t timeNs = 0;
            EXPECT_EQ(nextIndices(&timeNs), c.frameSets[n]) << "'" << c.index << "', frame set " << n + 1;
            // The time goes by frame sets, whatever the index counts.
            EXPECT_EQ(timeNs, (n + 1) * 40000000u) << c.index;
        }
        // Ends this case's session before the next start. GoogleTest calls TearDown once more
        // after the body, so it must bear being run twice.
        TearDown();
    }
}

TEST_F(NumberingTest, DroppedFrameSetsAreNeverDelivered)
{
    // Frame sets 2, 4, 5 and 6 are dropped, so four reads get 1, 3, 7 and 8. Dropped ones still
    // count: the indices are 10, 30, 70 and 80, and the third time is 7 * 40000000.
    start({{"MORVEX_SIM_DROP", "2, 4-6"}, {"MORVEX_SIM_INDEX", "10"}});
    std::vector<int> sensor0;
    std::vector<uint64_t> times;
    for (int n = 0; n < 4; ++n) {
        uint64_t timeNs = 0;
        sensor0.push_back(nextIndices(&timeNs)[0]);
        times.push_back(timeNs);
    }
    EXPECT_EQ(sensor0, (std::vector<int>{10, 30, 70, 80}));
    EXPECT_EQ(times, (std::vector<uint64_t>{40000000u, 120000000u, 280000000u, 320000000u}));
}

TEST_F(NumberingTest, MalformedValuesFailInitialisationNamingTheVariable)
{
    const std::pair<const char*, const char*> bad[] = {
        {"MORVEX_SIM_INDEX", "abc"},     {"MORVEX_SIM_INDEX", "-1"},         {"MORVEX_SIM_INDEX", "1000001"},
        {"MORVEX_SIM_INDEX", "+sensor"}, {"MORVEX_SIM_INDEX", "10+camera"},  {"MORVEX_SIM_DROP", "0"},
        {"MORVEX_SIM_DROP", "5-3"},      {"MORVEX_SIM_DROP", "2,,3"},        {"MORVEX_SIM_DROP", "x"},
        {"MORVEX_SIM_DROP", "3-"},
    };
    for (const auto& [name, value] : bad) {
        SimEnvironment env(Variables{{name, value}});
        EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration) << name << "=" << value;
        // Only the variable's name is looked for, so the rest of the message may change freely.
        EXPECT_NE(errorText(morvex::kBadConfiguration).find(name), std::string::npos) << name << "=" << value;
    }
}

} // namespace

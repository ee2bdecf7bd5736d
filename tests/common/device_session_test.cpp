// DeviceSession against the stand-in library, in this process: whatever the
// session took is released in the order kyvraCloseDevice,
// kyvraFreeDeviceList, kyvraShutdown, exactly once, however the session ends.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_session.h"
#include "dying_message.h"
#include "temp_dir.h"

namespace {

class DeviceSessionTest : public testing::Test {
protected:
    TempDir dir;

    // Has to run before a session is constructed, as the constructor already calls the library.
    // The failure setting is cleared in case the surrounding environment carries one.
    void SetUp() override
    {
        ::setenv("MORVEX_SIM_TRACE", (dir / "trace").c_str(), 1);
        ::setenv("MORVEX_SIM_RIGS", "vorlin6kq2v418,vorlins6kq2v418", 1);
        ::unsetenv("MORVEX_SIM_FAIL");
    }
    void TearDown() override
    {
        ::unsetenv("MORVEX_SIM_TRACE");
        ::unsetenv("MORVEX_SIM_RIGS");
    }

    // The operation of every call line of the trace, in order.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> result;
        std::istringstream in(readFile(dir / "trace"));
        // rfind with position 0 matches only at the start of a line, so release-check lines are
        // passed over. The name ends at the first space; with no space the whole line is taken.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("kyvra", 0) == 0)
                result.push_back(line.substr(0, line.find(' ')));
        return result;
    }
    // The objects still out at the last release check.
    std::string lastReleaseCheck() const
    {
        // Each match overwrites the one before, so the last stays. The result is empty when the
        // trace holds no check.
        std::string check;
        std::istringstream in(readFile(dir / "trace"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("release-check", 0) == 0)
                check = line;
        return check;
    }
};

TEST_F(DeviceSessionTest, ListsTheDevicesInOrder)
{
    DeviceSession session;
    ASSERT_EQ(session.deviceCount(), 2);
    EXPECT_STREQ(session.cid(0), "sim0:vorlin6kq2v418");
    EXPECT_STREQ(session.cid(1), "sim1:vorlins6kq2v418");
    EXPECT_FALSE(session.hasDevice(-1));
    EXPECT_TRUE(session.hasDevice(0));
    EXPECT_TRUE(session.hasDevice(1));
    EXPECT_FALSE(session.hasDevice(2));
}

TEST_F(DeviceSessionTest, LeavingEarlyReleasesWhatWasTakenInOrder)
{
    struct Case {
        bool openDevice;
        std::vector<std::string> operations;
    };
    const Case cases[] = {
        {false, {"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraFreeDeviceList", "kyvraShutdown"}},
        {true,
         {"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraOpenDevice", "kyvraCloseDevice", "kyvraFreeDeviceList",
          "kyvraShutdown"}},
    };
    for (const Case& c : cases) {
        std::remove((dir / "trace").c_str());
        {
            DeviceSession session;
            if (c.openDevice) {
                EXPECT_NE(session.openDevice(1), nullptr);
            }
        }
        EXPECT_EQ(operations(), c.operations) << "device opened: " << c.openDevice;
        EXPECT_EQ(lastReleaseCheck(), "release-check at=kyvraShutdown open=0");
    }
}

TEST_F(DeviceSessionTest, ReleasesMadeByTheProgramAreNotRepeated)
{
    {
        DeviceSession session;
        session.openDevice(0);
        session.release();
        session.release();
    }
    EXPECT_EQ(operations(), (std::vector<std::string>{"kyvraInitialize", "kyvraEnumerateDeviceList", "kyvraOpenDevice",
                                                      "kyvraCloseDevice", "kyvraFreeDeviceList", "kyvraShutdown"}));
}

TEST_F(DeviceSessionTest, FailedStartUpCallGoesToTheReporter)
{
    ::setenv("MORVEX_SIM_RIGS", "no-such-rig-file", 1);
    // The long form, the reporter's form unless a program chooses another:
    // one line, nothing released, abort.
    EXPECT_DEATH(DeviceSession session, dyingMessage("\nKyvra API Error: .+ \\([0-9]+\\)\n$"));
}

} // namespace

// kyvraGetErrorString: a text for every status, cut to the buffer, always
// NUL-terminated, and the detail of the last failure.
#include <cstring>
#include <fstream>
#include <set>

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class ErrorTextTest : public SimTest {};

TEST_F(ErrorTextTest, EveryStatusHasItsOwnText)
{
    start({}, false);
    std::set<std::string> texts;
    for (int status = 0; status < morvex::kStatusCount; ++status) {
        const std::string text = errorText(status);
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_TRUE(texts.insert(text).second) << "status " << status << " shares its text: " << text;
    }
    for (int unknown : {-1, static_cast<int>(morvex::kStatusCount), 1000, -2147483647 - 1})
        EXPECT_EQ(errorText(unknown), "unknown status " + std::to_string(unknown));
}

TEST_F(ErrorTextTest, TextIsCutToTheBufferAndTerminated)
{
    start({}, false);
    const std::string full = errorText(morvex::kInvalidHandle);
    ASSERT_GT(full.size(), 20u);
    for (int size : {1, 2, 7, 20, static_cast<int>(full.size()), static_cast<int>(full.size()) + 1, 256}) {
        std::vector<char> buffer(static_cast<size_t>(size) + 8, 'x');
        EXPECT_EQ(kyvraGetErrorString(morvex::kInvalidHandle, buffer.data(), size), KYVRA_SUCCESS) << size;
        const size_t expected = std::min(full.size(), static_cast<size_t>(size) - 1);
        EXPECT_EQ(std::strlen(buffer.data()), expected) << size;
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, expected)) << size;
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 'x') << "wrote beyond a buffer of " << size;
    }
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(kyvraGetErrorString(0, nullptr, 16), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetErrorString(0, buffer, 0), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetErrorString(0, buffer, -5), morvex::kInvalidArgument);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(ErrorTextTest, BadRigFileTextSaysWhichFileAndWhat)
{
    TempDir dir;
    const std::string truncated = (dir / "short.rig").string();
    std::ofstream(truncated) << "vorlin6kq2v418 SN-1\n1 2 752 480\n";
    const struct {
        std::string entry;
        std::string mentioned;
    } cases[] = {
        {truncated, "short.rig"},
        {(dir / "missing.rig").string(), "missing.rig"},
        {"vorlin6kq2v418," + truncated, "short.rig"},
        {"vorlin6kq2v418,,vorlin6kq2v418", "empty"},
        {dir.path().string(), dir.path().string()}, // a directory without a recording
    };
    for (const auto& c : cases) {
        start({{"MORVEX_SIM_RIGS", c.entry}}, false);
        _KyvraDeviceList* list = nullptr;
        EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), morvex::kBadRigFile) << c.entry;
        EXPECT_EQ(list, nullptr);
        const std::string text = errorText(morvex::kBadRigFile);
        EXPECT_EQ(text.rfind("bad rig file", 0), 0u) << text;
        EXPECT_NE(text.find(c.mentioned), std::string::npos) << text;
        TearDown();
    }
}

TEST_F(ErrorTextTest, DetailBelongsToTheLastFailureOnly)
{
    start();
    int value = 0;
    ASSERT_EQ(kyvraGetDeviceValuei(device_, 99, &value), morvex::kUnknownValue);
    EXPECT_NE(errorText(morvex::kUnknownValue).find("99"), std::string::npos);
    // Another status keeps its plain text.
    EXPECT_EQ(errorText(morvex::kNoSuchSensor).find("99"), std::string::npos);
    KyvraDevice other = nullptr;
    ASSERT_EQ(kyvraOpenDevice("sim7:none", &other), morvex::kNoSuchDevice);
    EXPECT_EQ(errorText(morvex::kUnknownValue).find("99"), std::string::npos) << "detail of an older failure";
    EXPECT_NE(errorText(morvex::kNoSuchDevice).find("sim7:none"), std::string::npos);
}

} // namespace

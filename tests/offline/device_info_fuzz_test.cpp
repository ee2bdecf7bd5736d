// device_info as rig_develop finds it need not be what rig_capture wrote:
// truncated, garbled and oversized files must end the program in one of its
// stated ways (status 0 or 1, or an abort after its own message), never by
// a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "develop_expectations.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

struct FuzzCase {
    std::string name;
    std::string deviceInfo;
    // With one frame set of the default rig's raw files beside it, so that a
    // device_info the program accepts is also used on images.
    bool withFrames = false;
};

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::vector<FuzzCase> fuzzCases()
{
    const std::string valid = deviceInfoText(defaultRigRecording());
    std::mt19937 random(20261216u);
    std::vector<FuzzCase> cases;

    // Cut at random places, also inside tokens.
    for (int i = 0; i < 12; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, valid.size())(random);
        cases.push_back({"truncated at " + std::to_string(at), valid.substr(0, at), i % 3 == 0});
    }
    // Bytes overwritten with anything, NUL and high bytes included.
    for (int i = 0; i < 12; ++i) {
        std::string garbled = valid;
        const int hits = std::uniform_int_distribution<int>(1, 20)(random);
        for (int h = 0; h < hits; ++h) {
            const size_t at = std::uniform_int_distribution<size_t>(0, garbled.size() - 1)(random);
            garbled[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        cases.push_back({"garbled #" + std::to_string(i), garbled, i % 3 == 0});
    }
    // The counts and sizes that matter most, replaced by what no rig has.
    const int kCountToken = 3, kWidthToken = 4, kHeightToken = 5;
    for (const std::string count : {"0", "-1", "-2147483648", "11", "10", "2147483647", "99999999999999999999",
                                    "1e9", "0x10", "+5", "five"}) {
        cases.push_back({"count " + count, withToken(valid, kCountToken, count), true});
    }
    for (const std::string size : {"0", "-752", "2147483647", "1", "99999999999"}) {
        cases.push_back({"width " + size, withToken(valid, kWidthToken, size), true});
        cases.push_back({"height " + size, withToken(valid, kHeightToken, size), true});
    }
    // Ten sensors announced and garbage reals for them.
    {
        std::string text = withToken(valid, kCountToken, "10");
        for (const std::string real : {"nan", "inf", "-inf", "1e308", "-0", "1e-320"})
            text += real + " ";
        cases.push_back({"ten sensors of odd reals", text});
    }
    // Oversized: a huge model token, a huge tail, a long run of numbers.
    cases.push_back({"huge model token", std::string(200000, 'v') + valid.substr(valid.find(' '))});
    cases.push_back({"huge tail", valid + std::string(300000, '7') + "\n"});
    {
        std::string many = valid;
        for (int i = 0; i < 50000; ++i)
            many += "1.5 ";
        cases.push_back({"fifty thousand extra reals", many});
    }
    // Nothing of the format at all.
    {
        std::string binary(65536, '\0');
        for (char& byte : binary)
            byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        cases.push_back({"binary noise", binary});
        cases.push_back({"accepted model then binary noise", "vorlin6kq2v418 X " + binary});
    }
    cases.push_back({"only whitespace", std::string(1000, '\n')});
    return cases;
}

} // namespace

TEST(DeviceInfoFuzz, NoDeviceInfoCrashesTheProgram)
{
    const std::string modelMessage = "This example only works with vorlin6kq2v418 or vorlins6kq2v418";
    // How the cases ended, so the corpus can be seen to reach every kind of end.
    std::map<std::string, int> ends;
    for (const FuzzCase& c : fuzzCases()) {
        TempDir dir;
        writeFile(dir / "device_info", c.deviceInfo);
        if (c.withFrames)
            writeRawFrames(dir.path(), defaultRigRecording(), 1);

        const ProgramEnd result = runDevelop(dir.path());

        const std::vector<std::string> lines = result.errLines();
        const std::string last = lines.empty() ? std::string() : lines.back();
        const bool statedEnd =
            result.exited(0) ||
            (result.exited(1) && lines.size() == 1 &&
             (startsWith(last, "device_info gives ") || startsWith(last, "device_info ends before its ") ||
              (startsWith(last, "device_info holds \"") &&
               last.find("\" where an integer belongs, before its ") != std::string::npos))) ||
            (result.aborted() && (last == modelMessage || startsWith(last, "Kyvra API Error: ")));
        EXPECT_TRUE(statedEnd) << c.name << ": " << result.describe();
        if (result.signal == 0)
            ++ends["exit " + std::to_string(result.exitCode)];
        else if (last == modelMessage)
            ++ends["model check"];
        else
            ++ends["library error"];
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << c.name << ": " << result.err;
    }
    for (const char* end : {"exit 0", "exit 1", "model check", "library error"})
        EXPECT_GT(ends[end], 0) << "no case ended with " << end;
}

// kyvraGetErrorString: a text for every status, cut to the buffer, always
// NUL-terminated, and the detail of the last failure.
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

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
        // insert reports false when the text is already in the set, which shows two statuses
        // sharing one.
        EXPECT_TRUE(texts.insert(text).second) << "status " << status << " shares its text: " << text;
    }
    // Tries one below the first status, one past the last, a far one and the smallest int. That
    // last is written as a subtraction because 2147483648 does not fit an int.
    for (int unknown : {-1, static_cast<int>(morvex::kStatusCount), 1000, -2147483647 - 1})
        EXPECT_EQ(errorText(unknown), "unknown status " + std::to_string(unknown));
}

TEST_F(ErrorTextTest, TextIsCutToTheBufferAndTerminated)
{
    start({}, false);
    const std::string full = errorText(morvex::kInvalidHandle);
    // Makes sure that the sizes up to 20 below really cut the text.
    ASSERT_GT(full.size(), 20u);
    // A buffer of exactly the text's length still loses the last character to the NUL; one byte
    // more holds it all.
    for (int size : {1, 2, 7, 20, static_cast<int>(full.size()), static_cast<int>(full.size()) + 1, 256}) {
        // Eight spare bytes filled with 'x' follow the size that is passed on, so a write past the
        // end shows up.
        std::vector<char> buffer(static_cast<size_t>(size) + 8, 'x');
        EXPECT_EQ(kyvraGetErrorString(morvex::kInvalidHandle, buffer.data(), size), KYVRA_SUCCESS) << size;
        // The size counts the NUL: 7 leaves six characters, and 1 leaves an empty string.
        const size_t expected = std::min(full.size(), static_cast<size_t>(size) - 1);
        EXPECT_EQ(std::strlen(buffer.data()), expected) << size;
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, expected)) << size;
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 'x') << "wrote beyond a buffer of " << size;
    }
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(kyvraGetErrorString(0, nullptr, 16), morvex::kInvalidArgument);
    // A size of zero or less has no room even for the NUL, so the call is refused and the buffer
    // stays as it was.
    EXPECT_EQ(kyvraGetErrorString(0, buffer, 0), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraGetErrorString(0, buffer, -5), morvex::kInvalidArgument);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(ErrorTextTest, BadRigFileTextSaysWhichFileAndWhat)
{
    TempDir dir;
    const std::string truncated = (dir / "short.rig").string();
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the library reads it.
    std::ofstream(truncated) << "vorlin6kq2v418 SN-1\n1 2 752 480\n";
    const struct {
        // The value of MORVEX_SIM_RIGS, a list separated by commas. One bad or empty entry spoils
        // the enumeration even when a good one stands before it.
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
        // Bad rig files are reported by the enumeration, and the list pointer keeps its null.
        EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), morvex::kBadRigFile) << c.entry;
        EXPECT_EQ(list, nullptr);
        const std::string text = errorText(morvex::kBadRigFile);
        // The status's plain text must come first, with the detail after it.
        EXPECT_EQ(text.rfind("bad rig file", 0), 0u) << text;
        EXPECT_NE(text.find(c.mentioned), std::string::npos) << text;
        // Ends this round so that the next start takes up the next entry.
        TearDown();
    }
}

TEST_F(ErrorTextTest, DetailBelongsToTheLastFailureOnly)
{
    start();
    int value = 0;
    // The refused id, 99, becomes the detail that the next lines look for.
    ASSERT_EQ(kyvraGetDeviceValuei(device_, 99, &value), morvex::kUnknownValue);
    EXPECT_NE(errorText(morvex::kUnknownValue).find("99"), std::string::npos);
    // Another status keeps its plain text.
    EXPECT_EQ(errorText(morvex::kNoSuchSensor).find("99"), std::string::npos);
    KyvraDevice other = nullptr;
    // A newer failure with a different status takes the place of the old detail, so status 4's or
    // any other earlier text goes back to its plain form.
    ASSERT_EQ(kyvraOpenDevice("sim7:none", &other), morvex::kNoSuchDevice);
    EXPECT_EQ(errorText(morvex::kUnknownValue).find("99"), std::string::npos) << "detail of an older failure";
    EXPECT_NE(errorText(morvex::kNoSuchDevice).find("sim7:none"), std::string::npos);
}

TEST_F(ErrorTextTest, ARefusedModuleValueSaysWhichValueAndWhatTheModuleTakes)
{
    start({}, false);
    KyvraModule filter = nullptr;
    KyvraModule blender = nullptr;
    ASSERT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &filter), KYVRA_SUCCESS);
    ASSERT_EQ(kyvraConstructModule(KYVRA_BLENDER, "cylb", &blender), KYVRA_SUCCESS);
    void* table = nullptr;
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    // The pointer is copied out here because table is reused for the next lookup.
    const auto* filterParameters = static_cast<KyvraParametersTable*>(table);
    ASSERT_EQ(kyvraGetInterface(blender, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* blenderParameters = static_cast<KyvraParametersTable*>(table);
    struct Case {
        KyvraModule module;
        const KyvraParametersTable* parameters;
        int id, value, status;
        std::string text;
    };
    const std::string range = "value out of range: ";
    // Several values lie just outside a limit, such as 63 below 64 and 0 below 1, and the smallest
    // int must be refused and printed unchanged. Value 17 is known to the filter but not to the
    // blender, so the same id gives 14 on one and 5 on the other.
    const Case cases[] = {
        {filter, filterParameters, 17, 900, 14, range + "value 17 (gain) 900 is outside 0 to 800"},
        {filter, filterParameters, 17, -2147483647 - 1, 14, range + "value 17 (gain) -2147483648 is outside 0 to 800"},
        {filter, filterParameters, 18, 1900000, 14, range + "value 18 (gamma) 1900000 is outside 10 to 1000"},
        {filter, filterParameters, 23, 1, 5, "unknown value id: module 'imf' has no value 23"},
        {blender, blenderParameters, 71, 0, 14, range + "value 71 (stitching radius) 0 is below 1"},
        {blender, blenderParameters, 72, -2147483647 - 1, 14,
         range + "value 72 (stitching rotation) -2147483648 is outside -360 to 360"},
        {blender, blenderParameters, 73, 63, 14,
         range + "value 73 (stitching scale width) 63 is neither 0 (automatic) nor 64 to 16384"},
        {blender, blenderParameters, 74, 2, 14, range + "value 74 (stitching crop) 2 is neither 0 nor 1"},
        {blender, blenderParameters, 17, 100, 5, "unknown value id: module 'cylb' has no value 17"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parameters->setValuei(c.module, c.id, c.value), c.status) << c.id << " " << c.value;
        // The whole text is compared, so a change to the library's wording or limits must be made
        // here too.
        EXPECT_EQ(errorText(c.status), c.text);
    }
    // A value taken is no failure: the last refusal's text stays.
    EXPECT_EQ(filterParameters->setValuei(filter, 17, 120), KYVRA_SUCCESS);
    // The last refused case was value 17 on the blender, with status 5; the success just above
    // must not have cleared it.
    EXPECT_EQ(errorText(5), "unknown value id: module 'cylb' has no value 17");
    EXPECT_EQ(errorText(14), "value out of range") << "the detail goes with the last failure's status only";

    ASSERT_EQ(kyvraGetInterface(blender, KYVRA_BLEND_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* blend = static_cast<KyvraBlendTable*>(table);
    // The centre of 20000 is half the width of 40000, and 240 half the height, so the width alone
    // breaks a limit.
    double D[5] = {}, K[9] = {500, 0, 20000, 0, 500, 240, 0, 0, 1}, R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, T[3] = {};
    // The address of each single pointer serves as an array with one element for one sensor.
    double *d = D, *k = K, *r = R, *t = T;
    const int wide = 40000, high = 480;
    EXPECT_EQ(blend->configure(blender, 1, &wide, &high, &d, &k, &r, &t), 17);
    EXPECT_EQ(errorText(17), "the sizes or calibration cannot be used: sensor 0 is 40000 x 480; the blender takes 1 "
                             "to 32000 pixels a side");
    kyvraReleaseModule(filter);
    kyvraReleaseModule(blender);
}

TEST_F(ErrorTextTest, AFailureOnAnotherThreadLendsNoDetail)
{
    start({}, false);
    KyvraModule filter = nullptr;
    ASSERT_EQ(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &filter), KYVRA_SUCCESS);
    void* table = nullptr;
    ASSERT_EQ(kyvraGetInterface(filter, KYVRA_PARAMETERS_INTERFACE, &table), KYVRA_SUCCESS);
    const auto* parameters = static_cast<KyvraParametersTable*>(table);
    // This thread fails first, and its detail must outlast the failure on the other thread.
    ASSERT_EQ(parameters->setValuei(filter, 17, 900), 14);
    std::string otherText;
    std::thread other([&] {
        // The same status is used on purpose: with a detail shared between threads, this failure
        // would overwrite the first and the last check would find gamma instead of gain.
        EXPECT_EQ(parameters->setValuei(filter, 18, 5), 14);
        otherText = errorText(14);
    });
    // The text written by the other thread may be read only after this.
    other.join();
    EXPECT_EQ(otherText, "value out of range: value 18 (gamma) 5 is outside 10 to 1000");
    EXPECT_EQ(errorText(14), "value out of range: value 17 (gain) 900 is outside 0 to 800") << "this thread's own";
    kyvraReleaseModule(filter);
}

} // namespace

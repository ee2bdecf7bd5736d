// MORVEX_SIM_RIGS: built-in models, rig files and recordings as devices,
// with stable cids.
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "rig_text.h"
#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

class RigsTest : public SimTest {};

// Runs one whole library lifetime: set the environment, initialise, enumerate, shut down. The
// previous variables come back when `env` goes out of scope, so calls do not affect one another.
std::vector<std::string> cidsFor(const std::map<std::string, std::string>& variables)
{
    SimEnvironment env(variables);
    EXPECT_EQ(kyvraInitialize(), KYVRA_SUCCESS);
    std::vector<std::string> cids = enumerateCids();
    kyvraShutdown();
    return cids;
}

TEST_F(RigsTest, ListsOfBuiltInModels)
{
    // An unset variable gives one default rig, while a variable that is set but empty or blank
    // gives no device at all. Blanks around a name are dropped. The number in a cid is the entry's
    // position in the list, so the model listed first and third appears as sim0 and sim2.
    const struct {
        std::map<std::string, std::string> variables;
        std::vector<std::string> cids;
    } cases[] = {
        {{}, {"sim0:vorlin6kq2v418"}},
        {{{"MORVEX_SIM_RIGS", ""}}, {}},
        {{{"MORVEX_SIM_RIGS", "  "}}, {}},
        {{{"MORVEX_SIM_RIGS", "vorlins6kq2v418"}}, {"sim0:vorlins6kq2v418"}},
        {{{"MORVEX_SIM_RIGS", "vorlin6kq2v418, vorlins6kq2v418,vorlin6kq2v418"}},
         {"sim0:vorlin6kq2v418", "sim1:vorlins6kq2v418", "sim2:vorlin6kq2v418"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cidsFor(c.variables), c.cids);
        // The second call goes through a fresh initialise and shutdown, so a numbering that
        // carried on from the earlier run would show here.
        EXPECT_EQ(cidsFor(c.variables), c.cids) << "cids are stable";
    }
}

TEST_F(RigsTest, EachDeviceHasItsOwnRig)
{
    // Nothing is opened by `start`, because the loop opens both devices itself. TearDown knows
    // only `device_`, so each handle has to be closed inside the loop.
    start({{"MORVEX_SIM_RIGS", "vorlin6kq2v418,vorlins6kq2v418"}}, false);
    const std::vector<std::string> cids = enumerateCids();
    ASSERT_EQ(cids.size(), 2u);
    const int expectedSensors[] = {5, 10};
    for (size_t i = 0; i < cids.size(); ++i) {
        KyvraDevice device = nullptr;
        ASSERT_EQ(kyvraOpenDevice(cids[i].c_str(), &device), KYVRA_SUCCESS);
        int sensors = 0;
        EXPECT_EQ(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensors), KYVRA_SUCCESS);
        EXPECT_EQ(sensors, expectedSensors[i]);
        kyvraCloseDevice(device);
    }
}

TEST_F(RigsTest, RigFileIsADevice)
{
    TempDir dir;
    // Three sensors and a width of 12 differ from the built-in model's 5 and 752, so the values
    // below can only come from the file. The cid still carries the model name, not the name of the
    // file.
    const morvex::RigDescription rig = morvex::testing_support::sampleRig(3);
    std::ofstream((dir / "three.rig").string()) << morvex::testing_support::deviceInfoText(rig);
    start({{"MORVEX_SIM_RIGS", (dir / "three.rig").string()}});
    EXPECT_EQ(enumerateCids(), (std::vector<std::string>{"sim0:vorlin6kq2v418"}));
    EXPECT_EQ(valuei(KYVRA_SENSOR_COUNT), 3);
    EXPECT_EQ(valuei(KYVRA_SENSOR_WIDTH), 12);
    EXPECT_EQ(valuei(KYVRA_VALUE_16), -4);
    double D[5];
    // The distortion coefficients have one id per sensor, starting at 27 for sensor 0, so 29
    // belongs to sensor 2, the last one of this rig.
    ASSERT_EQ(kyvraGetDeviceValuerv(device_, 29, D, 5), KYVRA_SUCCESS);
    EXPECT_EQ(D[4], 2.5);
    char* second = nullptr;
    ASSERT_EQ(kyvraGetDeviceValues(device_, KYVRA_DEVICE_STRING_81, &second), KYVRA_SUCCESS);
    EXPECT_STREQ(second, "SN-0042");
    kyvraFree(second);
}

TEST_F(RigsTest, RecordingIsPlayedBack)
{
    TempDir dir;
    const morvex::RigDescription rig = morvex::testing_support::sampleRig(2);
    std::ofstream((dir / "device_info").string()) << morvex::testing_support::deviceInfoText(rig);
    std::vector<cv::Mat> frames;
    // Set numbers in the file names start at 1 and sensor numbers at 0. The frames are stored in
    // the order written, so set n of sensor k is at (n - 1) * 2 + k.
    for (int n = 1; n <= 2; ++n) {
        for (int k = 0; k < 2; ++k) {
            cv::Mat frame(rig.height, rig.width, CV_8UC1);
            // The upper bound is exclusive, so pixels cover 0 to 255. Random content makes the
            // four frames differ, and a swapped sensor or set cannot pass unnoticed.
            cv::randu(frame, 0, 256);
            frames.push_back(frame);
            char name[64];
            std::snprintf(name, sizeof name, "Frame-%06d-RAW_IMAGE%d.bmp", n, k);
            // BMP keeps pixels exactly, which the comparison for equality below depends on.
            ASSERT_TRUE(cv::imwrite((dir / name).string(), frame));
        }
    }
    // The recording is the second entry, hence sim1. With `openFirst` true the built-in rig would
    // be opened instead; here `device_` is set by hand, so TearDown still closes it.
    start({{"MORVEX_SIM_RIGS", "vorlin6kq2v418," + dir.path().string()}}, false);
    const std::vector<std::string> cids = enumerateCids();
    ASSERT_EQ(cids.size(), 2u);
    EXPECT_EQ(cids[1], "sim1:vorlin6kq2v418:replay");
    ASSERT_EQ(kyvraOpenDevice(cids[1].c_str(), &device_), KYVRA_SUCCESS);
    // Frame sets 1, 2, then 1 again.
    for (int r = 0; r < 3; ++r) {
        // Declared inside the loop, so the records of one read are released before the next read
        // begins.
        std::vector<ImageHolder> images;
        // Records come back in the order of the types: 16 and 17 are the raw images of sensors 0
        // and 1, and type 1 is the RGB image at position 2.
        ASSERT_EQ(read({16, 17, 1}, images), KYVRA_SUCCESS);
        // The index keeps counting 1, 2, 3 although the third read plays set 1 again.
        EXPECT_EQ(images[0]->index, r + 1);
        EXPECT_EQ(images[2]->format, KYVRA_FORMAT_RGB24);
        for (int k = 0; k < 2; ++k) {
            // This wraps the record's own pixels without copying, so it is valid only while
            // `images` holds the record. The step is passed because a row may take more bytes than
            // its width.
            const cv::Mat view(images[k]->height, images[k]->width, CV_8UC1, images[k]->data,
                               static_cast<size_t>(images[k]->step));
            // The expected frame is 0 and 1 for the first read, 2 and 3 for the second, and 0 and
            // 1 again for the third. A maximum norm of 0 means that no pixel differs.
            EXPECT_EQ(cv::norm(view, frames[static_cast<size_t>((r % 2) * 2 + k)], cv::NORM_INF), 0.0)
                << "read " << r << " sensor " << k;
        }
    }
}

TEST_F(RigsTest, FrameFileLostDuringPlaybackFailsTheRead)
{
    TempDir dir;
    const morvex::RigDescription rig = morvex::testing_support::sampleRig(1);
    std::ofstream((dir / "device_info").string()) << morvex::testing_support::deviceInfoText(rig);
    for (const char* name : {"Frame-000001-RAW_IMAGE0.bmp", "Frame-000002-RAW_IMAGE0.bmp"})
        ASSERT_TRUE(cv::imwrite((dir / name).string(), cv::Mat(rig.height, rig.width, CV_8UC1, cv::Scalar(7))));
    start({{"MORVEX_SIM_RIGS", dir.path().string()}});
    std::vector<ImageHolder> images;
    // This read uses up set 1, so the next one needs the file of set 2, which is deleted in
    // between.
    ASSERT_EQ(read({16}, images), KYVRA_SUCCESS);
    std::filesystem::remove((dir / "Frame-000002-RAW_IMAGE0.bmp").string());
    EXPECT_EQ(read({16, 1}, images), morvex::kBadRigFile);
    // `read` clears the vector whatever the status, which also releases the record of the first
    // read.
    EXPECT_TRUE(images.empty());
    EXPECT_NE(errorText(morvex::kBadRigFile).find(dir.path().string()), std::string::npos);
}

TEST_F(RigsTest, GoodEntriesOpenDespiteABadOne)
{
    // `start` must not open a device here: it takes the first cid of the enumeration and asserts
    // that there is one, but the bad entry makes the enumeration fail.
    start({{"MORVEX_SIM_RIGS", "vorlins6kq2v418,/no/such/rig"}}, false);
    _KyvraDeviceList* list = nullptr;
    EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), morvex::kBadRigFile);
    // Opening by cid depends only on the entry that is named, so the good rig stays usable
    // although the list as a whole is refused.
    ASSERT_EQ(kyvraOpenDevice("sim0:vorlins6kq2v418", &device_), KYVRA_SUCCESS);
}

TEST_F(RigsTest, UnknownCidAndUninitialisedLibrary)
{
    start({}, false);
    // Stays null through every failed open; the last line of the test checks that none of them
    // wrote a handle.
    KyvraDevice device = nullptr;
    EXPECT_EQ(kyvraOpenDevice("sim1:vorlin6kq2v418", &device), morvex::kNoSuchDevice);
    EXPECT_EQ(kyvraOpenDevice(nullptr, &device), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraOpenDevice("sim0:vorlin6kq2v418", nullptr), morvex::kInvalidArgument);
    EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, nullptr), morvex::kInvalidArgument);
    // The library is shut down by hand, so the flag must be cleared as well, or TearDown would
    // shut it down a second time.
    kyvraShutdown();
    initialized_ = false;
    _KyvraDeviceList* list = nullptr;
    EXPECT_EQ(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list), morvex::kNotInitialized);
    EXPECT_EQ(kyvraOpenDevice("sim0:vorlin6kq2v418", &device), morvex::kNotInitialized);
    EXPECT_EQ(kyvraShutdown(), morvex::kNotInitialized);
    EXPECT_EQ(device, nullptr);
}

} // namespace

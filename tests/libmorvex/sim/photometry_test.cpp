// MORVEX_SIM_PHOTOMETRY: how it is read, that ideal sensors leave every
// byte as it was, that the sensors' gains, vignetting and noise reach the
// raw frames a device delivers, and that a recording keeps them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "rig_text.h"
#include "runtime/sim_photometry.h"
#include "sim/rig_renderer.h"
#include "sim/replay.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// Two small sensors looking at the scene side by side.
morvex::RigDescription smallRig()
{
    morvex::RigDescription rig = morvex::testing_support::sampleRig(2);
    rig.width = 96;
    rig.height = 64;
    for (morvex::SensorCalibration& c : rig.sensors) {
        // The lens is free of distortion and the principal point is the middle of the pixel grid:
        // (96 - 1) / 2 = 47.5 and (64 - 1) / 2 = 31.5. A crop around the image centre is therefore
        // also a crop around the optical axis, which the level check further down relies on.
        c.D = {0, 0, 0, 0, 0};
        c.K = {80, 0, 47.5, 0, 80, 31.5, 0, 0, 1};
    }
    return rig;
}

// For settings that have to parse. A refusal is reported with the text and its error, but the test
// goes on with whatever p then holds, because a fatal assertion needs a function that returns
// void.
morvex::SensorPhotometry parsed(const std::string& text)
{
    morvex::SensorPhotometry p;
    std::string error;
    EXPECT_TRUE(morvex::parsePhotometry(text, p, error)) << text << ": " << error;
    return p;
}

// Gives the reference pictures the delivered frames are compared with, one per sensor and in
// sensor order.
std::vector<cv::Mat> rendered(const morvex::RigDescription& rig, const morvex::SensorPhotometry& photometry,
                              int64_t frame)
{
    const morvex::RigRenderer renderer(rig, photometry);
    std::vector<cv::Mat> out;
    for (int s = 0; s < renderer.sensorCount(); ++s) {
        // Allocated anew for each sensor: copying a cv::Mat shares its pixels, so one matrix
        // reused here would leave every entry showing the last sensor.
        cv::Mat raw(rig.height, rig.width, CV_8UC1);
        renderer.renderRaw(s, frame, raw);
        out.push_back(raw);
    }
    return out;
}

// Largest absolute difference of any pixel over all pairs, so 0 means equal byte for byte. The
// lists are paired by position and b needs at least as many entries as a; an empty a gives 0.
double differenceOf(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b)
{
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, cv::norm(a[i], b[i], cv::NORM_INF));
    return worst;
}

TEST(SimPhotometry, ReadsTheSetting)
{
    struct Good {
        std::optional<std::string> text;
        std::vector<double> gains;
        double vignette, noise;
    };
    // Taken from the library and not written out here, so the unset case follows the default when
    // its values change.
    const morvex::SensorPhotometry byDefault = morvex::defaultSensorPhotometry();
    const Good good[] = {
        {std::nullopt, byDefault.gains, byDefault.vignette, byDefault.noise},
        {std::string("none"), {}, 0, 0},
        {std::string(""), {}, 0, 0},
        {std::string("gains=0.85,1,1.15,0.92,1.08;vignette=0.35;noise=2"), {0.85, 1, 1.15, 0.92, 1.08}, 0.35, 2},
        {std::string(" noise = 0.5 ; gains = 2, 0.5 "), {2, 0.5}, 0, 0.5},
        {std::string("vignette=0"), {}, 0, 0},
    };
    // A key that is left out keeps its neutral value, keys may come in any order, and blanks
    // around keys and values do not count. The reals can be compared exactly because the setting
    // and the table spell the same decimals.
    for (const Good& g : good) {
        SCOPED_TRACE(g.text.value_or("unset"));
        morvex::SensorPhotometry p;
        std::string error;
        ASSERT_TRUE(morvex::parsePhotometry(g.text, p, error)) << error;
        EXPECT_EQ(p.gains, g.gains);
        EXPECT_EQ(p.vignette, g.vignette);
        EXPECT_EQ(p.noise, g.noise);
    }
    // The default makes the sensors differ; "none" makes them ideal.
    EXPECT_FALSE(byDefault.ideal());
    // Five gains or more, so that the gains do not start to repeat within a rig of five sensors.
    EXPECT_GE(byDefault.gains.size(), 5u);
    EXPECT_TRUE(parsed("none").ideal());
    // A list of ones counts as ideal just as an empty list does, so ideal() looks at the values
    // and not at whether gains were given.
    EXPECT_TRUE(parsed("gains=1,1,1;vignette=0;noise=0").ideal());
    // The refusals cover values out of range (a gain of 0 or 11, noise of 51), empty list items
    // and parts, an unknown key, a key without a value and a list where one number belongs.
    for (const char* bad : {"gains=0", "gains=1,,1", "gains=a", "gains=11", "vignette=0.95", "vignette=-0.1",
                            "noise=-1", "noise=51", "speed=3", "gains", "vignette=0.2;;", "noise=1,5"}) {
        morvex::SensorPhotometry p;
        std::string error;
        EXPECT_FALSE(morvex::parsePhotometry(std::string(bad), p, error)) << bad;
        EXPECT_NE(error.find("MORVEX_SIM_PHOTOMETRY '"), std::string::npos) << bad << ": " << error;
        // A refused text must not leave half of its values behind: p is still ideal, even where an
        // earlier part such as vignette=0.2 was good.
        EXPECT_TRUE(p.ideal()) << bad;
    }
    // Gains repeat over rigs with more sensors than given.
    EXPECT_EQ(parsed("gains=0.5,2").gainOf(3), 2.0);
}

// Compares the renderer with itself under different settings; no device is opened. The plain
// pictures come from a default-constructed photometry.
TEST(SimPhotometry, IdealSensorsLeaveEveryByteAsItWas)
{
    const morvex::RigDescription rig = smallRig();
    for (int64_t frame : {1, 7, 45}) {
        const std::vector<cv::Mat> plain = rendered(rig, morvex::SensorPhotometry(), frame);
        EXPECT_EQ(differenceOf(rendered(rig, parsed("none"), frame), plain), 0.0);
        EXPECT_EQ(differenceOf(rendered(rig, parsed("gains=1,1;vignette=0;noise=0"), frame), plain), 0.0);
        // The counter-check: a gain of 1.02 on sensor 1 takes a level of 100 to about 102, which
        // has to show. Without it the zeros above could come from a comparison that sees nothing.
        EXPECT_GT(differenceOf(rendered(rig, parsed("gains=1,1.02"), frame), plain), 0.0);
    }
}

class SimPhotometryReads : public SimTest {
protected:
    // Reads both sensors in one call and remembers the frame index in index_. The matrices are
    // cloned because they are laid over the holders' pixels, and the holders go away on return.
    std::vector<cv::Mat> readRaw()
    {
        std::vector<ImageHolder> images;
        EXPECT_EQ(read({KYVRA_RAW_IMAGE0, KYVRA_RAW_IMAGE0 + 1}, images), KYVRA_SUCCESS);
        std::vector<cv::Mat> out;
        for (const ImageHolder& image : images) {
            index_ = image->index;
            out.push_back(cv::Mat(image->height, image->width, CV_8UC1, image->data, static_cast<size_t>(image->step))
                              .clone());
        }
        return out;
    }

    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // session reads it.
    void writeRig(const morvex::RigDescription& rig)
    {
        std::ofstream((dir_ / "small.rig").string()) << morvex::testing_support::deviceInfoText(rig);
    }

    TempDir dir_;
    // Index of the frame set that readRaw last returned. Tests render their reference for this
    // index instead of assuming which frame a read gives, so it has to be used after the read and
    // before the next one.
    int64_t index_ = 0;
};

TEST_F(SimPhotometryReads, TheSettingReachesTheRawFramesAndARecordingKeepsIt)
{
    const morvex::RigDescription rig = smallRig();
    writeRig(rig);
    const std::string setting = "gains=0.5,1.5;vignette=0.3;noise=2";
    start({{"MORVEX_SIM_RIGS", (dir_ / "small.rig").string()}, {"MORVEX_SIM_PHOTOMETRY", setting}});
    std::vector<std::vector<cv::Mat>> recorded;
    for (int r = 0; r < 2; ++r) {
        recorded.push_back(readRaw());
        // Noise included, the delivered frame equals the rendered one exactly, so the noise has to
        // depend on nothing but setting, sensor and frame index.
        EXPECT_EQ(differenceOf(recorded.back(), rendered(rig, parsed(setting), index_)), 0.0);
        const std::vector<cv::Mat> ideal = rendered(rig, morvex::SensorPhotometry(), index_);
        // Sensor 0 at half its level, sensor 1 at 1.5 times (where not
        // clipped), both darker towards the corners.
        const cv::Rect centre(rig.width / 2 - 8, rig.height / 2 - 8, 16, 16);
        // The crop is 16 x 16 pixels from (40, 24), around the optical axis, where vignetting
        // hardly darkens. The mean over 256 pixels also evens out most of the noise, which leaves
        // the gain of 0.5.
        EXPECT_NEAR(cv::mean(recorded.back()[0](centre))[0] / cv::mean(ideal[0](centre))[0], 0.5, 0.05);
        // The bound is well below 1.5 because levels above 170 clip: 170 * 1.5 is already 255.
        EXPECT_GT(cv::mean(recorded.back()[1](centre))[0] / cv::mean(ideal[1](centre))[0], 1.2);
    }
    // Two frame sets differ by their noise even where the scene stands still.
    EXPECT_GT(differenceOf(recorded[0], recorded[1]), 0.0);
    // Ends the first session so that start can run again with another environment. The recorded
    // frames are clones and outlive it. The framework calls TearDown once more after the test, so
    // it has to bear a second call.
    TearDown();

    // The frames as rig_capture stores them, played back with another
    // setting, which a recording does not take: it has the sensors' own.
    TempDir recording;
    std::ofstream((recording / "device_info").string()) << morvex::testing_support::deviceInfoText(rig);
    // Frame sets in a recording are numbered from 1, hence n + 1. BMP keeps the pixels without
    // loss, which the exact comparison below needs.
    for (size_t n = 0; n < recorded.size(); ++n)
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(cv::imwrite((recording / morvex::replayRawFrameFileName(static_cast<int64_t>(n + 1), k)).string(),
                                    recorded[n][static_cast<size_t>(k)]));
    // Gains of 2 and stronger noise would change the pictures plainly if playback applied them.
    start({{"MORVEX_SIM_RIGS", recording.path().string()}, {"MORVEX_SIM_PHOTOMETRY", "gains=2,2;noise=5"}});
    // Each readRaw moves on by one frame set and the first after start gives set 1, so the reads
    // follow the order of recording.
    for (size_t n = 0; n < recorded.size(); ++n)
        EXPECT_EQ(differenceOf(readRaw(), recorded[n]), 0.0) << "frame set " << n + 1;
}

TEST_F(SimPhotometryReads, UnsetGivesTheDefaultSensorsAndNoneIdealOnes)
{
    const morvex::RigDescription rig = smallRig();
    writeRig(rig);
    const std::string rigs = (dir_ / "small.rig").string();
    struct Case {
        const char* name;
        const char* setting; // null: unset
        morvex::SensorPhotometry expected;
    };
    const Case cases[] = {{"unset", nullptr, morvex::defaultSensorPhotometry()},
                          {"none", "none", morvex::SensorPhotometry()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimEnvironment env(Variables{{"MORVEX_SIM_RIGS", rigs}});
        // Done after env is built, so that these calls decide what kyvraInitialize finds in the
        // environment.
        if (c.setting)
            ::setenv("MORVEX_SIM_PHOTOMETRY", c.setting, 1);
        else
            ::unsetenv("MORVEX_SIM_PHOTOMETRY");
        ASSERT_EQ(kyvraInitialize(), KYVRA_SUCCESS);
        // The test initialises and opens the device itself instead of calling start, so it keeps
        // the fixture's flag and device_ up to date by hand.
        initialized_ = true;
        const std::vector<std::string> cids = enumerateCids();
        ASSERT_EQ(cids.size(), 1u);
        ASSERT_EQ(kyvraOpenDevice(cids[0].c_str(), &device_), KYVRA_SUCCESS);
        const std::vector<cv::Mat> frames = readRaw();
        EXPECT_EQ(differenceOf(frames, rendered(rig, c.expected, index_)), 0.0);
        // Closes the session within the loop, so that the next case initialises afresh and reads
        // its own setting.
        TearDown();
    }
}

TEST_F(SimPhotometryReads, ABadSettingFailsInitialisation)
{
    // The gains are valid and the vignette is not, so the error has to quote the whole setting and
    // then name the key at fault.
    SimEnvironment env(Variables{{"MORVEX_SIM_PHOTOMETRY", "gains=1;vignette=2"}});
    EXPECT_EQ(kyvraInitialize(), 20);
    EXPECT_NE(errorText(20).find("MORVEX_SIM_PHOTOMETRY 'gains=1;vignette=2': vignette"), std::string::npos)
        << errorText(20);
}

} // namespace

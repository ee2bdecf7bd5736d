// A video file whose encoder will not open says why: the frame rate or the
// frame size it refused, not the output. Nothing is left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "video/video_file.h"

namespace {

// Lists what lies directly in dir, hidden names too, without going into subdirectories. The order
// is whatever the directory gives, which is enough for the comparison with an empty list.
std::vector<std::string> namesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(VideoFile, AnEncoderThatWillNotOpenIsToldByWhatItRefused)
{
    TempDir dir;
    // The cases name their files relative to this directory. Declared after dir, so it is
    // destroyed first.
    WorkingDirectory inDir(dir.path());
    struct Case {
        const char* name;
        int fourcc;
        double fps;
        cv::Size size;
        std::string problem;
    };
    const int h264 = videoCodecCode('a', 'v', 'c', '1');
    const int motionJpeg = videoCodecCode('M', 'J', 'P', 'G');
    // Each case has one thing to refuse beside ordinary values: 0.001 frames per second goes with
    // 64 x 32, the width of 65536 with 10 frames per second.
    const Case cases[] = {
        {"slow.mp4", h264, 0.001, cv::Size(64, 32), "the encoder does not take 0.001 frames per second"},
        {"wide.avi", motionJpeg, 10, cv::Size(65536, 2), "the encoder does not take frames of 65536 x 2"},
        {"wide.mp4", h264, 10, cv::Size(65536, 2), "the encoder does not take frames of 65536 x 2"},
        {"nocodec.mp4", videoCodecCode('Q', 'Q', 'Q', 'Q'), 10, cv::Size(64, 32),
         "the encoder has no QQQQ codec here"},
    };
    for (const Case& c : cases) {
        VideoFile video(c.name, c.fourcc);
        EXPECT_FALSE(video.open(c.fps, c.size)) << c.name;
        EXPECT_TRUE(video.encoderRefused()) << c.name;
        EXPECT_EQ(video.problem(), c.problem) << c.name;
        // Checked while video still exists, so a failed open() has to clean up by itself and not
        // leave it to the destructor.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{}) << c.name << ": no private directory left";
    }
}

TEST(VideoFile, ADirectoryThatIsNotThereIsNoRefusalOfTheEncoder)
{
    TempDir dir;
    WorkingDirectory inDir(dir.path());
    VideoFile video("missing/video.mp4", videoCodecCode('a', 'v', 'c', '1'));
    EXPECT_FALSE(video.open(10, cv::Size(64, 32)));
    EXPECT_FALSE(video.encoderRefused());
    // The system's text for ENOENT: the directory "missing" is never made.
    EXPECT_EQ(video.problem(), "No such file or directory");
}

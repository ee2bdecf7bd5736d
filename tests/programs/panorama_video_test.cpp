// panorama_video end to end: the video it makes, decoded again, and the
// runs that must fail without leaving a file that looks complete.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "program_fixture.h"
#include "recording/recording_layout.h"
#include "recording/recording_timestamps.h"

namespace {

// Builds a numbered picture sequence in the temporary working directory, runs the panorama video
// program on it as a child process, and judges the run by its exit code, its standard error and
// what it leaves on disk. The fixture's helpers write the input, and expectVideo decodes the
// result and compares it with those same picture files, so they must still be there when it is
// called. Tests with several cases share one pair of directories, and most empty the working
// directory before they prepare the next case. The second directory holds what a run must not
// touch.
class PanoramaVideoTest : public ProgramTest {
protected:
    // A panorama-like picture that differs from frame to frame: smooth
    // colour gradients, edges, and a disc that moves.
    static cv::Mat panorama(cv::Size size, int frame)
    {
        cv::Mat image(size, CV_8UC3);
        // Blue rises with x and green with y, while red is flat and set by the frame number: 67
        // for frame 1, 104 for frame 2. It stays within 30 .. 229, so the cast never wraps.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(255 * x / size.width),
                                                      static_cast<uchar>(255 * y / size.height),
                                                      static_cast<uchar>((frame * 37) % 200 + 30));
        cv::rectangle(image, cv::Rect(size.width / 4, size.height / 4, size.width / 6, size.height / 3),
                      cv::Scalar(20, 200, 60), cv::FILLED);
        // The centre moves 13 pixels per frame and wraps at the width. Near an edge OpenCV clips
        // the disc, so no bounds check is needed.
        cv::circle(image, cv::Point((frame * 13) % size.width, size.height / 2), size.height / 5,
                   cv::Scalar(240, 240, 240), cv::FILLED);
        return image;
    }

    // Stitched panoramas 1 .. count in the working directory.
    void writePanoramas(int count, cv::Size size)
    {
        // Numbering starts at 1, and expectVideo relies on that. A failed ASSERT returns from this
        // helper only; the calling test goes on.
        for (int frame = 1; frame <= count; ++frame)
            ASSERT_TRUE(cv::imwrite((work.path() / stitchedImageFileName(frame)).string(), panorama(size, frame)));
    }

    // timestamps.csv of `count` frame sets of two sensors, `periodNs` apart.
    void writeTimestamps(int count, uint64_t periodNs)
    {
        // Both sensors of a frame set get the same stamp, and set n is stamped n * periodNs. A
        // period of 40000000 therefore means 40 ms between sets, or 25 frames per second.
        std::string text = kTimestampsHeaderLine;
        for (int frame = 1; frame <= count; ++frame)
            for (int sensor = 0; sensor < 2; ++sensor)
                text += timestampLine({frame, sensor, frame, static_cast<uint64_t>(frame) * periodNs});
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a program can read the file.
        std::ofstream(work.path() / kTimestampsFileName) << text;
    }

    // Makes a file of the working directory `size` bytes long; what it
    // gains is a hole.
    void truncateTo(const std::string& name, uint64_t size)
    {
        // A file that is already there keeps its first bytes, so a picture extended this way still
        // has its valid header. The tests with a readable header in a huge file depend on that.
        ASSERT_EQ(::truncate((work.path() / name).c_str(), static_cast<off_t>(size)), 0) << name;
    }

    // Without arguments the tests expect the output panorama.mp4. Tests that need a file size
    // limit, a timeout or an unprivileged run fill in a Launch themselves instead.
    ProgramEnd makeVideo(std::vector<std::string> args = {})
    {
        return runProgram(launch(RIG_PANORAMA_VIDEO, std::move(args)));
    }

    // The names in the working directory that are not stitched panoramas
    // or timestamps.csv.
    std::vector<std::string> outputs() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
            const std::string name = entry.path().filename().string();
            // Everything else counts as output, directories and temporary files included, so a
            // leftover shows up under whatever name it has. The iteration order is unspecified, so
            // compare the result directly only with lists of at most one name.
            if (name.find("STITCHED_IMAGE0") == std::string::npos && name != kTimestampsFileName)
                names.push_back(name);
        }
        return names;
    }

    // What a run left in the test's other directory, besides the victim.
    std::vector<std::string> filesOutside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
            const std::string name = entry.path().filename().string();
            // "stamps" is the target of a linked timestamps.csv and "trace" is the call trace that
            // launch switches on. Another file that a test puts here on purpose has to be added to
            // this list.
            if (name != "victim" && name != "stamps" && name != "trace")
                names.push_back(name);
        }
        return names;
    }

    // Decodes the video and checks it against panoramas 1 .. count of `size`.
    void expectVideo(const std::string& name, int count, cv::Size size, double fps, int fourcc)
    {
        // Naming the FFmpeg backend keeps OpenCV from trying others, which could report other
        // properties for the same file.
        cv::VideoCapture video((work.path() / name).string(), cv::CAP_FFMPEG);
        ASSERT_TRUE(video.isOpened()) << name;
        EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), count) << name;
        // The tolerance is relative, a thousandth of the rate: 0.025 at 25 frames per second,
        // 0.0001 at 0.1.
        EXPECT_NEAR(video.get(cv::CAP_PROP_FPS), fps, fps * 1e-3) << name;
        EXPECT_EQ(static_cast<int>(video.get(cv::CAP_PROP_FOURCC)), fourcc) << name;
        int decoded = 0;
        for (cv::Mat frame; video.read(frame); ++decoded) {
            // Stops at the first surplus frame, before a panorama beyond the expected range is
            // loaded for comparison.
            ASSERT_LT(decoded, count) << name;
            // Odd sizes are padded to even ones; the panorama is the top-left part.
            ASSERT_EQ(frame.cols, size.width + size.width % 2) << name;
            ASSERT_EQ(frame.rows, size.height + size.height % 2) << name;
            // The reference is read back from disk rather than drawn again, so the comparison is
            // with exactly what the program was given.
            const cv::Mat expected = cv::imread((work.path() / stitchedImageFileName(decoded + 1)).string());
            // PSNR needs equal sizes, hence the crop of the padding. 30 dB leaves room for lossy
            // coding but not for a frame out of order: red alone differs by at least 37 between
            // neighbours, a mean square error near 37 * 37 / 3 = 456 on the background, which is
            // about 21.5 dB.
            EXPECT_GT(cv::PSNR(frame(cv::Rect(cv::Point(0, 0), size)), expected), 30.0)
                << name << ", frame " << decoded + 1;
        }
        // The loop also ends when decoding stops early, so this is what catches a video that is
        // shorter than its header claims.
        EXPECT_EQ(decoded, count) << name;
    }
};

const int kH264 = cv::VideoWriter::fourcc('a', 'v', 'c', '1');
// The shift must be done in 64 bits: 100 << 30 is 107374182400, more than an int can hold.
constexpr uint64_t kHundredGigabytes = uint64_t{100} << 30;
const int kMotionJpeg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');

TEST_F(PanoramaVideoTest, DefaultIsAnH264VideoOfThePanoramasAtTheRecordedRate)
{
    writePanoramas(12, cv::Size(320, 96));
    // Frame set 14 is there but 13 is not: the video ends with 12.
    ASSERT_TRUE(cv::imwrite((work.path() / stitchedImageFileName(14)).string(), panorama(cv::Size(320, 96), 14)));
    // The stamps cover all 14 sets, though only 12 become frames. At 40 ms apart they give 25
    // frames per second, and 12 / 25 is the 0.48 s expected in the closing line.
    writeTimestamps(14, 40000000);
    const ProgramEnd end = makeVideo();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    EXPECT_EQ(outputs(), std::vector<std::string>{"panorama.mp4"});
    expectVideo("panorama.mp4", 12, cv::Size(320, 96), 25.0, kH264);

    const std::vector<std::string> lines = linesOf(end.err);
    // Twelve frames are too few for a progress line, so only the opening and the closing line may
    // appear.
    ASSERT_EQ(lines.size(), 2u) << end.err;
    EXPECT_EQ(lines[0], "Making panorama.mp4 from 12 panoramas at 25.000 frames per second (H.264)");
    // The encoded size cannot be known beforehand, so the expected text is built from the real
    // file, in units of 1000000 bytes.
    const double megabytes = static_cast<double>(std::filesystem::file_size(work.path() / "panorama.mp4")) / 1e6;
    char closing[128];
    std::snprintf(closing, sizeof closing, "Wrote panorama.mp4: 12 frames, 0.48 s, %.2f MB", megabytes);
    EXPECT_EQ(lines[1], closing);
    EXPECT_EQ(end.out, "");
}

TEST_F(PanoramaVideoTest, NameChoosesTheContainerAndTheRateFallsBackToTen)
{
    struct Case {
        const char* name;
        int fourcc;
        cv::Size size;
        uint64_t periodNs; // 0: no timestamps.csv
        double fps;
    };
    // The cases cover an extension in capitals, a size that is odd both ways (201 x 63 becomes 202
    // x 64) and a directory with a dot in its name, which must not be taken for the extension.
    const Case cases[] = {
        {"clip.avi", kMotionJpeg, cv::Size(320, 96), 5000000, 200.0},
        {"CLIP.MP4", kH264, cv::Size(320, 96), 0, 10.0},
        {"odd.mp4", kH264, cv::Size(201, 63), 0, 10.0},
        {"sub/dir.name/video.avi", kMotionJpeg, cv::Size(320, 96), 100000000, 10.0},
    };
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        // Emptying the directory removes these too, so they are made again for each case, needed
        // or not.
        std::filesystem::create_directories(work.path() / "sub" / "dir.name");
        writePanoramas(5, c.size);
        if (c.periodNs != 0)
            writeTimestamps(5, c.periodNs);
        const ProgramEnd end = makeVideo({c.name});
        ASSERT_TRUE(end.exited(0)) << c.name << "\n" << end.describe();
        expectVideo(c.name, 5, c.size, c.fps, c.fourcc);
    }
}

TEST_F(PanoramaVideoTest, ProgressIsOneLinePerHundredFrames)
{
    // With no timestamps.csv the rate is 10, so 205 frames last 20.50 s. The last five frames get
    // no progress line: one opening line, two of progress and one closing line make four.
    writePanoramas(205, cv::Size(64, 32));
    const ProgramEnd end = makeVideo();
    ASSERT_TRUE(end.exited(0)) << end.describe();
    const std::vector<std::string> lines = linesOf(end.err);
    ASSERT_EQ(lines.size(), 4u) << end.err;
    EXPECT_EQ(lines[1], "Encoded 100 of 205 frames");
    EXPECT_EQ(lines[2], "Encoded 200 of 205 frames");
    EXPECT_EQ(lines[3].rfind("Wrote panorama.mp4: 205 frames, 20.50 s, ", 0), 0u) << lines[3];
}

TEST_F(PanoramaVideoTest, FailuresLeaveNoVideoBehind)
{
    struct Case {
        const char* name;
        // Runs inside the loop, after the directory has been emptied. The lambdas capture by
        // reference, so what they use, such as size, must be declared before the table and outlive
        // it.
        std::function<void()> prepare;
        std::vector<std::string> args;
        long fileSizeLimit;
        int exitCode;
        std::string message;
        bool messageIsStart = false; // the reason after it may vary
    };
    const cv::Size size(320, 96);
    // The exit code tells the two sides apart: 1 when a panorama is missing or unusable, 3 when
    // the video cannot be written.
    const Case cases[] = {
        {"no panorama", [] {}, {}, 0, 1,
         "No stitched panorama: Frame-000001-STITCHED_IMAGE0.bmp not found"},
        {"another size in the middle",
         [&] {
             writePanoramas(4, size);
             // Replaces the good frame 3. The width 322 is even, so padding cannot explain the
             // difference, and frames 1 and 2 are fine, so the fault only appears in mid-sequence.
             cv::imwrite((work.path() / stitchedImageFileName(3)).string(), panorama(cv::Size(322, 96), 3));
         },
         {}, 0, 1, "Frame-000003-STITCHED_IMAGE0.bmp is 322 x 96, the first panorama is 320 x 96"},
        {"not an image",
         [&] {
             writePanoramas(4, size);
             // "BM" is the signature of a BMP file, so the file passes for a bitmap until its
             // header is decoded.
             std::ofstream(work.path() / stitchedImageFileName(2)) << "BM truncated";
         },
         {}, 0, 1, "Cannot decode Frame-000002-STITCHED_IMAGE0.bmp"},
        {"unknown extension", [&] { writePanoramas(2, size); }, {"panorama.mkv"}, 0, 3,
         "Cannot write panorama.mkv: unknown extension (.mp4 for H.264, .avi for Motion JPEG)"},
        {"no such directory", [&] { writePanoramas(2, size); }, {"missing/panorama.mp4"},
         0, 3, "Cannot open missing/panorama.mp4 for writing: No such file or directory"},
        // Only ever a path: this one lies in a directory "file:" that is not there.
        {"a URL", [&] { writePanoramas(2, size); }, {"file:" + (files.path() / "x.mp4").string()},
         0, 3, "Cannot open file:" + (files.path() / "x.mp4").string() + " for writing: No such file or directory"},
        {"a FIFO panorama",
         [&] {
             writePanoramas(4, size);
             // mkfifo fails on a name that exists, so the picture has to go first. Opening a FIFO
             // for reading normally blocks until a writer comes, and here none does.
             std::filesystem::remove(work.path() / stitchedImageFileName(2));
             ASSERT_EQ(::mkfifo((work.path() / stitchedImageFileName(2)).c_str(), 0644), 0);
         },
         {}, 0, 1, "Cannot read Frame-000002-STITCHED_IMAGE0.bmp: it is not a regular file"},
        {"a panorama linked to a device",
         [&] {
             // Only frame 1 is written, because create_symlink throws if the name of frame 2 is
             // already taken.
             writePanoramas(1, size);
             std::filesystem::create_symlink("/dev/zero", work.path() / stitchedImageFileName(2));
         },
         {}, 0, 1, "Cannot read Frame-000002-STITCHED_IMAGE0.bmp: it is not a regular file"},
        // Huge files (sparse: they take no disk space) are refused on their
        // size, before they are read; a later panorama may be no larger than
        // any file of the first one's size can be.
        {"a first panorama of 100 GB",
         [&] {
             writePanoramas(2, size);
             // The first panorama has no predecessor to be measured against, so a fixed limit
             // applies: 536870912 bytes, or 512 MiB.
             truncateTo(stitchedImageFileName(1), kHundredGigabytes);
         },
         {}, 0, 1, "Cannot read Frame-000001-STITCHED_IMAGE0.bmp: it is larger than 536870912 bytes"},
        {"a later panorama of 100 GB",
         [&] {
             writePanoramas(3, size);
             writeFile(work.path() / stitchedImageFileName(2), "");
             // For a 320 x 96 sequence the limit is 320 * 96 * 16 + 1048576 = 1540096 bytes.
             // Emptying the file first leaves nothing but zeros in it, so there is no picture
             // header to read.
             truncateTo(stitchedImageFileName(2), kHundredGigabytes);
         },
         {}, 0, 1,
         "Cannot read Frame-000002-STITCHED_IMAGE0.bmp: it is larger than " +
             std::to_string(320 * 96 * 16 + (1 << 20)) + " bytes"},
        {"a later panorama of 2 MB, as many bytes as no 320 x 96 image takes",
         [&] {
             writePanoramas(3, size);
             // Just above the limit of 1540096 bytes, and with the valid 320 x 96 header kept, so
             // the length alone is the reason for refusal.
             truncateTo(stitchedImageFileName(2), 2000000);
         },
         {}, 0, 1,
         "Cannot read Frame-000002-STITCHED_IMAGE0.bmp: it is larger than " +
             std::to_string(320 * 96 * 16 + (1 << 20)) + " bytes"},
        {"a PNG of another size, 100 GB long",
         [&] {
             writePanoramas(4, size);
             std::vector<unsigned char> png;
             // The file keeps its .bmp name but holds a PNG. The expected message gives the
             // picture's dimensions, not the byte limit, so a readable header of the wrong size
             // must be reported ahead of the file's length.
             ASSERT_TRUE(cv::imencode(".png", panorama(cv::Size(322, 96), 3), png));
             writeFile(work.path() / stitchedImageFileName(3), std::string(png.begin(), png.end()));
             truncateTo(stitchedImageFileName(3), kHundredGigabytes);
         },
         {}, 0, 1, "Frame-000003-STITCHED_IMAGE0.bmp is 322 x 96, the first panorama is 320 x 96"},
        // The encoder's writes fail as on a full disk.
        {"full disk", [&] { writePanoramas(30, size); }, {}, 4000, 3, "Failed to write panorama.mp4: ", true},
    };
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        c.prepare();
        Launch run = launch(RIG_PANORAMA_VIDEO, c.args);
        run.fileSizeLimit = c.fileSizeLimit;
        run.timeout = std::chrono::seconds(60); // a program blocked on a FIFO is killed, not waited for
        const ProgramEnd end = runProgram(run);
        EXPECT_TRUE(end.exited(c.exitCode)) << c.name << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.err);
        // back() on an empty vector is undefined, so this must stop the test, while the other
        // checks let the remaining cases run.
        ASSERT_FALSE(lines.empty()) << c.name;
        if (c.messageIsStart)
            EXPECT_EQ(lines.back().rfind(c.message, 0), 0u) << c.name << ": " << lines.back();
        else
            EXPECT_EQ(lines.back(), c.message) << c.name;
        // The program's own lines only: nothing of the encoder's, the
        // muxer's or the demuxer's ("moov atom not found").
        if (lines.size() > 1) {
            EXPECT_EQ(lines.size(), 2u) << c.name << "\n" << end.err;
            EXPECT_EQ(lines[0].rfind("Making ", 0), 0u) << c.name << "\n" << end.err;
        }
        EXPECT_EQ(outputs(), std::vector<std::string>{}) << c.name << ": neither the video nor its temporary file";
        EXPECT_EQ(filesOutside(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(PanoramaVideoTest, StampsNoEncoderTakesFallBackToTenFramesPerSecondWithALine)
{
    struct Case {
        const char* output;
        uint64_t periodNs;
        double fps;
        std::string fallback; // the line that says so, if any
    };
    // The rate is 1e9 / periodNs: 1 ns gives 1e+09, and 1000 s gives 0.001. Rates from 0.1 to
    // 1000, both included, are used as they are, which the last two cases pin down.
    const Case cases[] = {
        {"panorama.mp4", 1, 10.0, "The time stamps give 1e+09 frames per second; using 10 instead"},
        {"panorama.avi", 1, 10.0, "The time stamps give 1e+09 frames per second; using 10 instead"},
        {"panorama.mp4", 1000000000000, 10.0, "The time stamps give 0.001 frames per second; using 10 instead"},
        {"panorama.avi", 1000000000000, 10.0, "The time stamps give 0.001 frames per second; using 10 instead"},
        // The ends of the range are taken as they are.
        {"panorama.mp4", 1000000, 1000.0, ""},
        {"panorama.avi", 10000000000, 0.1, ""},
    };
    const cv::Size size(320, 96);
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        writePanoramas(5, size);
        writeTimestamps(5, c.periodNs);
        const ProgramEnd end = makeVideo({c.output});
        ASSERT_TRUE(end.exited(0)) << c.output << " " << c.periodNs << "\n" << end.describe();
        expectVideo(c.output, 5, size, c.fps, std::string(c.output).find(".avi") != std::string::npos ? kMotionJpeg
                                                                                                        : kH264);
        // The program's lines and nothing else: no encoder's or muxer's text.
        std::vector<std::string> expected;
        // The fallback line comes before the opening line. With a period of 1 ns three lines are
        // expected in all, with 1000000 ns only two.
        if (!c.fallback.empty())
            expected.push_back(c.fallback);
        char making[128];
        std::snprintf(making, sizeof making, "Making %s from 5 panoramas at %.3f frames per second (%s)", c.output,
                      c.fps, c.output == std::string("panorama.avi") ? "Motion JPEG" : "H.264");
        expected.push_back(making);
        std::vector<std::string> lines = linesOf(end.err);
        ASSERT_EQ(lines.size(), expected.size() + 1) << end.err;
        EXPECT_EQ(lines.back().rfind("Wrote " + std::string(c.output) + ": 5 frames, ", 0), 0u) << end.err;
        // The closing line ends with a file size that varies, so it is checked by its start and
        // removed before the exact comparison.
        lines.pop_back();
        EXPECT_EQ(lines, expected) << c.output << " " << c.periodNs;
    }
}

TEST_F(PanoramaVideoTest, AnEncoderThatWillNotOpenIsNamedWithWhatItRefusedAndSaysNothingItself)
{
    // Wider than either encoder takes; small enough to write in no time.
    for (const char* output : {"wide.avi", "wide.mp4"}) {
        emptyWorkingDirectory();
        // JPEG stores width and height in 16 bits, so 65535 is its largest width and this is one
        // more. A height of 2 keeps the picture data below 400 kB.
        writePanoramas(2, cv::Size(65536, 2));
        const ProgramEnd end = makeVideo({output});
        EXPECT_TRUE(end.exited(3)) << output << "\n" << end.describe();
        const std::vector<std::string> lines = linesOf(end.err);
        ASSERT_EQ(lines.size(), 2u) << end.err;
        EXPECT_EQ(lines[1], "Cannot encode " + std::string(output) + ": the encoder does not take frames of 65536 x 2");
        EXPECT_EQ(outputs(), std::vector<std::string>{}) << output;
        EXPECT_EQ(end.out, "") << output;
    }
}

TEST_F(PanoramaVideoTest, OddNamesAndPlantedFilesNeitherLeadElsewhereNorHang)
{
    const cv::Size size(320, 96);
    // Written once and never restored between cases, so damage done by one case also shows in
    // those after it.
    writeFile(files.path() / "victim", "not yours");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string output;
        double fps; // the rate read from timestamps.csv, or the default
    };
    // Linux file systems commonly allow 255 bytes in a name. This one fits, but a temporary name
    // made by adding more than five characters to it would not.
    const std::string longName = std::string(246, 'v') + ".mp4"; // 250 characters
    const Case cases[] = {
        {"a link under the output's name", [&] {
             std::filesystem::create_symlink(files.path() / "victim", work.path() / "panorama.mp4");
         }, "panorama.mp4", 10.0},
        {"a link under the old temporary name", [&] {
             std::filesystem::create_symlink(files.path() / "victim", work.path() / "panorama.partial.mp4");
         }, "panorama.mp4", 10.0},
        {"a name that reads like a URL", [] {}, "file:x.mp4", 10.0},
        {"a name of 250 characters", [] {}, longName, 10.0},
        {"timestamps.csv as a FIFO", [&] {
             ASSERT_EQ(::mkfifo((work.path() / kTimestampsFileName).c_str(), 0644), 0);
         }, "panorama.mp4", 10.0},
        {"timestamps.csv linked to /dev/zero", [&] {
             std::filesystem::create_symlink("/dev/zero", work.path() / kTimestampsFileName);
         }, "panorama.mp4", 10.0},
        {"timestamps.csv without line ends", [&] {
             writeFile(work.path() / kTimestampsFileName, std::string(1 << 20, '7'));
         }, "panorama.mp4", 10.0},
        {"timestamps.csv linked outside", [&] {
             // The helper writes into the working directory, so the file is moved out and linked
             // back. The expected 25 frames per second show that a link to a regular file is
             // followed, whereas the FIFO and the device fall back to 10.
             writeTimestamps(3, 40000000);
             std::filesystem::rename(work.path() / kTimestampsFileName, files.path() / "stamps");
             std::filesystem::create_symlink(files.path() / "stamps", work.path() / kTimestampsFileName);
         }, "panorama.mp4", 25.0},
    };
    for (const Case& c : cases) {
        emptyWorkingDirectory();
        writePanoramas(3, size);
        c.prepare();
        Launch run = launch(RIG_PANORAMA_VIDEO, {c.output});
        run.timeout = std::chrono::seconds(60);
        const ProgramEnd end = runProgram(run);
        ASSERT_TRUE(end.exited(0)) << c.what << "\n" << end.describe();
        // The link must have been replaced by a real file. Together with the check on the victim's
        // content, this shows that nothing was written through it.
        EXPECT_FALSE(std::filesystem::is_symlink(work.path() / c.output)) << c.what;
        expectVideo(c.output, 3, size, c.fps, kH264);
        EXPECT_EQ(readFile(files.path() / "victim"), "not yours") << c.what;
        std::vector<std::string> left = outputs();
        left.erase(std::remove(left.begin(), left.end(), c.output), left.end());
        // One case plants this name itself and the program may leave it alone, so it does not
        // count as a leftover.
        left.erase(std::remove(left.begin(), left.end(), "panorama.partial.mp4"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{}) << c.what << ": no private directory left";
    }
}

TEST_F(PanoramaVideoTest, ReadOnlyDirectorySaysWhy)
{
    writePanoramas(2, cv::Size(64, 32));
    // Nobody may write, but others may still list and enter the directory, so a child running
    // under another account can read the panoramas and fails only when it creates its output.
    std::filesystem::permissions(work.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    Launch run = launch(RIG_PANORAMA_VIDEO, {});
    run.unprivileged = true; // root would write anyway
    const ProgramEnd end = runProgram(run);
    // Restored before the checks, so that the directory can be cleaned up whatever they find.
    std::filesystem::permissions(work.path(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(end.exited(3)) << end.describe();
    EXPECT_EQ(linesOf(end.err).back(), "Cannot open panorama.mp4 for writing: Permission denied");
    EXPECT_EQ(outputs(), std::vector<std::string>{});
}

TEST_F(PanoramaVideoTest, StopSignalsLeaveNothingBehind)
{
    // Enough small frames that the video is far from done when the signal
    // comes after the first progress line.
    writePanoramas(3000, cv::Size(16, 16));
    // The panoramas are written once for all three signals, since a stopped run is expected to
    // leave its input alone.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // If the wait below fails and the test returns, the destructor kills the child.
        RunningProgram program(launch(RIG_PANORAMA_VIDEO, {}));
        ASSERT_TRUE(program.waitForErr("Encoded 100 of 3000 frames\n")) << program.err();
        program.sendSignal(signal);
        const ProgramEnd end = program.wait();
        // The program must end by the signal itself, not by an ordinary exit after catching it, so
        // that its parent can see why it stopped.
        EXPECT_EQ(end.signal, signal) << end.describe();
        EXPECT_EQ(linesOf(end.err).back(), "Stopped: no video written") << end.describe();
        EXPECT_EQ(outputs(), std::vector<std::string>{}) << "signal " << signal;
    }
}

TEST_F(PanoramaVideoTest, FailedRunKeepsAnEarlierVideo)
{
    writePanoramas(3, cv::Size(320, 96));
    ASSERT_TRUE(makeVideo().exited(0));
    const std::string earlier = readFile(work.path() / "panorama.mp4");
    // Frame 1 is still good, so the second run fails only once it reaches frame 2.
    cv::imwrite((work.path() / stitchedImageFileName(2)).string(), panorama(cv::Size(100, 96), 2));
    const ProgramEnd end = makeVideo();
    EXPECT_TRUE(end.exited(1)) << end.describe();
    // Compares every byte, so a rewritten or partly overwritten video fails even if it would still
    // play.
    EXPECT_EQ(readFile(work.path() / "panorama.mp4"), earlier);
    EXPECT_EQ(outputs(), std::vector<std::string>{"panorama.mp4"});
}

} // namespace

// rig_develop tells the end of a recording (a raw frame file that does not
// exist) from damage (one that exists but cannot be used), refuses inputs
// that are not regular files at once, and says truly what is wrong with a
// device_info, with no line of OpenCV's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "call_trace.h"
#include "develop_expectations.h"
#include "recording/recording_layout.h"
#include "test_recording.h"

namespace fs = std::filesystem;

namespace {

// Long enough for any run here, short enough that a program blocked on a
// FIFO fails the test instead of stalling it.
Launch bounded()
{
    Launch options;
    options.timeout = std::chrono::seconds(30);
    return options;
}

// The lines of a run that develops frame set 1 of a mono recording of
// sensorCount sensors and then meets damage at sensor 0 of frame set 2.
std::vector<std::string> linesUpToDamage(int sensorCount, const std::string& damageLine)
{
    // An undamaged run of one frame set and a run that meets damage at the first file of set 2
    // print the same lines up to the last, so the expectation is taken from the former. This fits
    // damage at sensor 0 only.
    std::vector<std::string> lines = progressLines(sensorCount, 1, 0);
    lines.back() = damageLine; // instead of the closing line
    return lines;
}

// The raw test image of sensor 0 in frame set 2 of a mono recording at
// another size, type or both.
cv::Mat rawImage(int width, int height, int type = CV_8UC1)
{
    // Built from one 8-bit grey picture, so a case differs from a good frame in size or pixel type
    // alone. Several channels may be asked for with 8-bit types only, as merge keeps the depth of
    // grey.
    cv::Mat grey = rawTestImage(width, height, 2, 0);
    if (type == CV_8UC1)
        return grey;
    cv::Mat converted;
    if (CV_MAT_CN(type) > 1) {
        const std::vector<cv::Mat> channels(CV_MAT_CN(type), grey);
        cv::merge(channels, converted);
    } else if (CV_MAT_DEPTH(type) == CV_16U) {
        // 257 spreads the 8-bit range over the whole 16-bit one: 255 * 257 = 65535, and 0 stays 0.
        grey.convertTo(converted, CV_16U, 257.0);
    } else {
        // Floating-point images run from 0 to 1, so 255 becomes 1.0.
        grey.convertTo(converted, type, 1.0 / 255.0);
    }
    return converted;
}

// GoogleTest allows ASSERT only in functions that return void, so a failed encoding is reported by
// EXPECT and the caller still gets whatever bytes there are.
std::string encodedImage(const std::string& extension, const cv::Mat& image, const std::vector<int>& params = {})
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params)) << extension;
    return std::string(bytes.begin(), bytes.end());
}

// Writes an image in a format of its own under the raw frame file's name.
std::function<void(const fs::path&)> replacedWith(const std::string& extension, const cv::Mat& image)
{
    // Both captures are copies, because the callers pass temporaries and the function runs later,
    // in the test's loop. The copied cv::Mat shares its reference-counted pixels and so keeps them
    // alive. The file keeps its .bmp name, so only its content can tell the reader the format.
    return [extension, image](const fs::path& file) { writeFile(file, encodedImage(extension, image)); };
}

// For files whose content or kind is refused. Frame set 2, sensor 0 is fixed here and in sizeLine,
// so a case must damage exactly that file.
std::string damagedLine(const std::string& problem)
{
    return "Damaged raw frame file " + rawFrameFileName(2, 0) + ": " + problem;
}

// For images that declare another size. This line has no "Damaged" in front, unlike damagedLine,
// though both end the run with status 4.
std::string sizeLine(const std::string& size)
{
    return rawFrameFileName(2, 0) + " is " + size + "; the rig's sensors are 752 x 480";
}

} // namespace

// Each case spoils the first raw file of frame set 2 in a fresh recording of two sets. Set 1 must
// then be developed as usual, and the run must stop at the spoilt file with status 4 and the one
// line that fits the case.
TEST(DevelopDamage, ARawFrameThatIsNotAWholeGreyImageOfTheSensorSizeEndsWithStatus4)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        std::string line;
    };
    const std::string jpeg = encodedImage(".jpg", rawImage(752, 480));
    // 0xFF 0xD5 is a JPEG restart marker, put here in the middle of the compressed data where none
    // belongs. The decoder can carry on past it with a complaint, so this case expects another
    // line than the truncated file, which is not a whole image.
    std::string strayMarker = jpeg;
    strayMarker[strayMarker.size() / 2] = '\xff';
    strayMarker[strayMarker.size() / 2 + 1] = '\xd5';
    std::string badCrc = encodedImage(".png", rawImage(752, 480));
    // In a PNG chunk the data follow the four letters of its type, so with "IDAT" found at p they
    // start at p + 4, and p + 8 is the fifth data byte, past the two-byte zlib header. Flipping
    // bits in it leaves the stored CRC wrong.
    badCrc[badCrc.find("IDAT") + 8] ^= 0x55;
    // The size is judged before the pixel type: the 24-bit BMP of 640 x 480 gets the size line,
    // although 24-bit files of the right size are taken. The 480 x 752 image has as many pixels as
    // a good frame, 360960, so comparing areas would let it pass. The renamed files show that the
    // size is found in each of these formats.
    const Case cases[] = {
        {"640 x 480 BMP", replacedWith(".bmp", rawImage(640, 480)), sizeLine("640 x 480")},
        {"752 x 481 BMP", replacedWith(".bmp", rawImage(752, 481)), sizeLine("752 x 481")},
        {"480 x 752 BMP", replacedWith(".bmp", rawImage(480, 752)), sizeLine("480 x 752")},
        {"4000 x 4000 BMP", replacedWith(".bmp", rawImage(4000, 4000)), sizeLine("4000 x 4000")},
        {"24-bit BMP of 640 x 480", replacedWith(".bmp", rawImage(640, 480, CV_8UC3)), sizeLine("640 x 480")},
        {"24-bit BMP with 5000 bytes appended",
         [](const fs::path& file) {
             // A colour image of the right size, so the appended bytes are the only thing wrong.
             // The excess is counted from what the header says: a row takes 752 * 3 = 2256 bytes,
             // which needs no padding, and 480 rows follow the headers.
             writeFile(file, encodedImage(".bmp", rawImage(752, 480, CV_8UC3)) + std::string(5000, '\0'));
         },
         damagedLine("it has 5000 bytes more than its BMP header says")},
        {"32-bit BMP", replacedWith(".bmp", rawImage(752, 480, CV_8UC4)),
         damagedLine("it is a 32-bit BMP; this reader takes 8-bit grey and 24-bit colour")},
        {"BMP with 5000 bytes appended",
         [](const fs::path& file) { writeFile(file, readFile(file) + std::string(5000, '\0')); },
         damagedLine("it has 5000 bytes more than its BMP header says")},
        {"PNG renamed", replacedWith(".png", rawImage(640, 480)), sizeLine("640 x 480")},
        {"JPEG renamed", replacedWith(".jpg", rawImage(640, 480)), sizeLine("640 x 480")},
        {"TIFF renamed", replacedWith(".tiff", rawImage(640, 480)), sizeLine("640 x 480")},
        {"WebP renamed", replacedWith(".webp", rawImage(640, 480)), sizeLine("640 x 480")},
        {"PGM renamed", replacedWith(".pgm", rawImage(752, 481)), sizeLine("752 x 481")},
        {"16-bit PNG", replacedWith(".png", rawImage(752, 480, CV_16UC1)),
         damagedLine("it is a 16-bit image; raw frames are 8-bit grey")},
        {"16-bit TIFF", replacedWith(".tiff", rawImage(752, 480, CV_16UC1)),
         damagedLine("it is a 16-bit image; raw frames are 8-bit grey")},
        {"float TIFF", replacedWith(".tiff", rawImage(752, 480, CV_32FC1)),
         damagedLine("it is a floating-point image; raw frames are 8-bit grey")},
        {"truncated JPEG", [&](const fs::path& file) { writeFile(file, jpeg.substr(0, jpeg.size() * 2 / 3)); },
         damagedLine("it is not a whole image")},
        {"corrupted JPEG", [&](const fs::path& file) { writeFile(file, strayMarker); },
         damagedLine("its decoder reported damage while reading it")},
        {"PNG with a CRC error", [&](const fs::path& file) { writeFile(file, badCrc); },
         damagedLine("it is not a whole image")},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Two frame sets: the first shows that development was under way, the second takes the
        // damage.
        writeRecording(dir.path(), monoRecording(2), 2);
        c.damage(dir / rawFrameFileName(2, 0));

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        // Status 4 sets damage apart from the plain end of a recording, which gives 0, and from an
        // unusable device_info, which gives 1.
        EXPECT_TRUE(result.exited(4)) << c.what << ": " << result.describe();
        // The one line, and nothing of any decoder's.
        EXPECT_EQ(result.errLines(), linesUpToDamage(2, c.line)) << c.what;
        EXPECT_TRUE(stitchedExists(dir.path(), 1)) << c.what << ": what was developed before stays";
        EXPECT_FALSE(developedExists(dir.path(), 2, 0)) << c.what << ": the damaged frame is not developed";
    }
}

// A reference recording is developed from its BMP files. In each case the same recording has one
// file re-encoded without loss, and the outputs must equal the reference byte for byte, which
// holds only while development gives the same files for the same pixels.
TEST(DevelopDamage, RawFramesOfTheRightSizeInOtherFormatsAreDevelopedAsTheirBmp)
{
    struct Case {
        std::string what;
        std::string extension;
        // Encoder parameters as key and value pairs, empty where the format's default is already
        // lossless. OpenCV takes a WebP quality above 100, here 101, as lossless; at 100 or below
        // pixels may change and the comparison with the reference would fail.
        std::vector<int> params;
    };
    // Lossless formats: the developed images equal those of the BMP.
    const Case cases[] = {
        {"PNG", ".png", {}},
        {"TIFF", ".tiff", {}},
        {"PGM", ".pgm", {}},
        {"lossless WebP", ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
    };
    TempDir reference;
    writeRecording(reference.path(), monoRecording(2), 1);
    // Without the reference outputs the comparisons below would mean nothing, so a failure here
    // ends the test.
    ASSERT_TRUE(runDevelop(reference.path(), bounded()).exited(0));
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 1);
        const fs::path raw = dir / rawFrameFileName(1, 1);
        // The pixels are read back from the recording and not drawn anew, so the re-encoded file
        // holds exactly what the BMP held.
        const cv::Mat image = cv::imread(raw.string(), cv::IMREAD_GRAYSCALE);
        writeFile(raw, encodedImage(c.extension, image, c.params));

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        EXPECT_TRUE(result.exited(0)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), progressLines(2, 1, 0)) << c.what;
        // The image of the sensor whose file was re-encoded, and the panorama it goes into. Sensor
        // 0 keeps its BMP, so a difference can come from sensor 1 alone.
        for (const std::string& name : {developedImageFileName(1, 1), stitchedImageFileName(1)})
            EXPECT_EQ(readFile(dir / name), readFile(reference / name)) << c.what << ": " << name;
    }

    // A 24-bit BMP, a colour PNG and a JPEG are read as grey, as they always were.
    for (const std::string extension : {".bmp", ".png", ".jpg"}) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 1);
        // rawImage draws the picture of frame set 2, here under a name of set 1, and JPEG loses
        // detail as well. The outputs are therefore not compared with the reference; the status
        // and the progress lines show that the file was taken.
        writeFile(dir / rawFrameFileName(1, 0), encodedImage(extension, rawImage(752, 480, CV_8UC3)));
        const ProgramEnd result = runDevelop(dir.path(), bounded());
        EXPECT_TRUE(result.exited(0)) << extension << ": " << result.describe();
        EXPECT_EQ(result.errLines(), progressLines(2, 1, 0)) << extension;
    }
}

// The recording has three frame sets and the damage is in the second. The missing output of set 3
// shows that the program stops there and does not skip the bad file and go on.
TEST(DevelopDamage, ARawFrameFileThatExistsButCannotBeUsedEndsWithStatus4)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        // Only the end of the line; the loop puts the file name in front.
        std::string reason;
    };
    const Case cases[] = {
        {"truncated",
         [](const fs::path& file) {
             // The bytes are read before writeFile replaces them. The first half keeps the whole
             // header, which still declares the right size, so the fault shows only in the missing
             // pixels.
             const std::string bytes = readFile(file);
             writeFile(file, bytes.substr(0, bytes.size() / 2));
         },
         "it is not a whole image"},
        {"not an image", [](const fs::path& file) { writeFile(file, "this is no bitmap\n"); }, "it is not a whole image"},
        {"empty", [](const fs::path& file) { writeFile(file, ""); }, "it is not a whole image"},
        {"a FIFO",
         [](const fs::path& file) {
             // mkfifo fails if the name is taken, so the recorded frame has to go first. Opening a
             // FIFO for reading waits for a writer, and none comes here: a program that opened it
             // plainly would hang until the time limit.
             fs::remove(file);
             // A failed ASSERT in a lambda leaves the lambda only; the loop would still run the
             // program on this case.
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         "it is a FIFO, not a regular file"},
        {"a directory",
         [](const fs::path& file) {
             // A directory cannot take the name of an existing file either, so that file is
             // removed first.
             fs::remove(file);
             fs::create_directory(file);
         },
         "it is a directory, not a regular file"},
        {"a link to a device",
         [](const fs::path& file) {
             fs::remove(file);
             // The device never ends, so a reader that followed the link could read for ever. The
             // expected line names the link and not the device: the file is judged without
             // following it.
             fs::create_symlink("/dev/zero", file);
         },
         "it is a symbolic link, not a regular file"},
        {"a link to a whole raw frame in another directory",
         [](const fs::path& file) {
             const fs::path elsewhere = file.parent_path() / "elsewhere";
             fs::create_directory(elsewhere);
             // The frame is moved, not copied, and its bytes stay whole and of the right size. The
             // refusal can therefore come only from the link, not from what it leads to.
             fs::rename(file, elsewhere / "raw.bmp");
             fs::create_symlink(elsewhere / "raw.bmp", file);
         },
         "it is a symbolic link, not a regular file"},
        {"a link to a whole raw frame of the recording",
         [](const fs::path& file) {
             fs::remove(file);
             // A relative target is resolved from the link's own directory, so this leads to
             // sensor 0's file of frame set 1, which the same run has already developed without
             // trouble. Even so the link is refused.
             fs::create_symlink(rawFrameFileName(1, 0), file);
         },
         "it is a symbolic link, not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeRecording(dir.path(), monoRecording(2), 3);
        c.damage(dir / rawFrameFileName(2, 0));

        // The time limit matters here: a program that opened the FIFO or read the device would
        // otherwise never return.
        const ProgramEnd result = runDevelop(dir.path(), bounded());

        EXPECT_TRUE(result.exited(4)) << c.what << ": " << result.describe();
        // One line naming the file, nothing of OpenCV's, nothing after it.
        EXPECT_EQ(result.errLines(),
                  linesUpToDamage(2, "Damaged raw frame file " + rawFrameFileName(2, 0) + ": " + c.reason))
            << c.what;
        EXPECT_TRUE(stitchedExists(dir.path(), 1)) << c.what << ": what was developed before stays";
        EXPECT_FALSE(developedExists(dir.path(), 3, 0)) << c.what << ": nothing after it is developed";
    }
}

// The raw frames are good and only device_info is wrong, so the absence of written images shows
// that the program stops at the description, before it develops anything. These failures end with
// status 1, not with the 4 of a damaged frame.
TEST(DevelopDamage, ADeviceInfoThatIsNoRegularFileOrTooLargeEndsAtOnceWithStatus1)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::string line;
    };
    // Unlike the line for a raw frame, this one does not tell the kind of file, so three cases
    // share it.
    const std::string notRegular = "device_info cannot be a rig description: it is not a regular file";
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, notRegular},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, notRegular},
        {"a directory", [](const fs::path& file) { fs::create_directory(file); }, notRegular},
        {"over a mebibyte",
         [](const fs::path& file) {
             // A valid description followed by 1 << 20 = 1048576 line ends. It exceeds the limit
             // by the length of the description, and as the rest is white space, its size is the
             // only ground for refusing it.
             writeFile(file, deviceInfoText(defaultRigRecording()) + std::string(1 << 20, '\n'));
         },
         "device_info cannot be a rig description: it is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Raw frames alone are written, which leaves the name device_info free for the case to
        // take.
        writeRawFrames(dir.path(), defaultRigRecording(), 1);
        c.make(dir / "device_info");

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        EXPECT_TRUE(result.exited(1)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << c.what;
    }
}

// Each text is a valid description with one token replaced, or one that ends too early. The first
// line on standard error must quote the token as the file has it and say where it stands.
TEST(DevelopDamage, AMalformedDeviceInfoIsDescribedAsItIs)
{
    // The lambda below shortens the helper of the same name by fixing this text as its first
    // argument. Its :: is needed, since inside its own initialiser the plain name would mean the
    // lambda itself.
    const std::string valid = deviceInfoText(defaultRigRecording());
    // The n-th whitespace-separated token (from 0) of valid replaced.
    auto withToken = [&](int n, const std::string& token) { return ::withToken(valid, n, token); };
    struct Case {
        std::string what;
        std::string text;
        // 0 here means that the run goes on after the line; the check below then accepts an abort
        // as well.
        int exitCode;
        std::string firstLine;
    };
    // Tokens are counted from 0. The calibration starts at 17 with 26 numbers a sensor, so D[3] of
    // sensor 2 is token 17 + 2 * 26 + 3 = 72. The same place is used twice: "nan" reads as a
    // number that is not finite and is refused, while "none" is no number, so it and what follows
    // become 0 and the run goes on.
    const int kCountToken = 3, kCropToken = 16, kFirstReal = 17;
    const Case cases[] = {
        {"count too large for 32 bits", withToken(kCountToken, "99999999999999999999"), 1,
         "device_info gives a sensor count of \"99999999999999999999\"; a rig has 1 to 10 sensors"},
        {"count not a number", withToken(kCountToken, "five"), 1,
         "device_info gives a sensor count of \"five\"; a rig has 1 to 10 sensors"},
        {"colour flag not a number", withToken(2, "yes"), 1,
         "device_info holds \"yes\" where an integer belongs, before its sensor count"},
        {"ends before the count", "vorlin6kq2v418 TEST-00001 1\n", 1, "device_info ends before its sensor count"},
        {"crop not a number", withToken(kCropToken, "x"), 1,
         "device_info gives \"x\" as its stitching crop (value 74); it must be a whole number from -2147483648 to "
         "2147483647"},
        {"nan in sensor 2", withToken(kFirstReal + 2 * 26 + 3, "nan"), 1,
         "device_info gives the calibration value \"nan\" for D[3] of sensor 2; the library takes finite numbers "
         "only"},
        {"a word in sensor 2", withToken(kFirstReal + 2 * 26 + 3, "none"), 0,
         "device_info holds \"none\" in the calibration of sensor 2 where a number belongs; it and every value after "
         "it are 0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "device_info", c.text);
        writeRawFrames(dir.path(), defaultRigRecording(), 1);

        const ProgramEnd result = runDevelop(dir.path(), bounded());

        // With zeros in the calibration the blender may refuse; the line
        // about the file comes first either way.
        if (c.exitCode == 0)
            EXPECT_TRUE(result.exited(0) || result.aborted()) << c.what << ": " << result.describe();
        else
            EXPECT_TRUE(result.exited(c.exitCode)) << c.what << ": " << result.describe();
        // Guards the index in the next check; an empty standard error ends the whole test, not
        // just this case.
        ASSERT_FALSE(result.errLines().empty()) << c.what;
        // Only the first line is compared, because a run that goes on prints more after it.
        EXPECT_EQ(result.errLines()[0], c.firstLine) << c.what;
    }
}

// These faults can be told without the library: text that ends early, is no number in range, or
// gives an impossible size. The trace proves that the program stops before it sets a value or
// configures a module, and the whole of standard error is the one line.
TEST(DevelopDamage, ADeviceInfoNoLibraryCouldTakeIsNamedBeforeAnyModuleIsConfigured)
{
    const std::string colour = deviceInfoText(defaultRigRecording());
    // The same numbering as above. With five sensors the last token is 17 + 4 * 26 + 25 = 146,
    // which is T[2] of sensor 4.
    const int kFirstReal = 17, kRealsPerSensor = 26;
    // The bounds are those of a 32-bit signed integer, so a number beyond them, such as
    // 99999999999, gets the same words as a token that is no number.
    const std::string wholeNumber = "; it must be a whole number from -2147483648 to 2147483647";
    struct Case {
        std::string what;
        std::string text;
        std::string line;
    };
    // A width of -2147483648 still fits 32 bits and is refused for being below 1. The width
    // 2147483647 passes that check, but at three bytes a pixel its row takes 6442450941 bytes, too
    // many for a 32-bit step. The text that ends before the crop holds tokens 0 to 15, one short
    // of token 16. -1e999 is beyond the range of a double, and the line quotes it as written.
    const Case cases[] = {
        {"width 0", withToken(colour, 4, "0"), "device_info gives a sensor width of 0; an image is at least 1 pixel wide"},
        {"width -752", withToken(colour, 4, "-752"),
         "device_info gives a sensor width of -752; an image is at least 1 pixel wide"},
        {"width -2147483648", withToken(colour, 4, "-2147483648"),
         "device_info gives a sensor width of -2147483648; an image is at least 1 pixel wide"},
        {"height 0", withToken(colour, 5, "0"), "device_info gives a sensor height of 0; an image is at least 1 pixel high"},
        {"a colour row beyond a record's step", withToken(colour, 4, "2147483647"),
         "device_info gives a sensor size of 2147483647 x 480: a row of a colour image takes 6442450941 bytes, more "
         "than an image record's row step can hold (2147483647)"},
        {"gain not a number", withToken(colour, 7, "x"), "device_info gives \"x\" as its value 17" + wholeNumber},
        {"gamma not a number", withToken(colour, 8, "x"), "device_info gives \"x\" as its value 18" + wholeNumber},
        {"offset not a number", withToken(colour, 6, "yes"), "device_info gives \"yes\" as its value 16" + wholeNumber},
        {"crop beyond 32 bits", withToken(colour, 16, "99999999999"),
         "device_info gives \"99999999999\" as its stitching crop (value 74)" + wholeNumber},
        {"height not a number", withToken(colour, 5, "tall"),
         "device_info gives \"tall\" as its sensor height" + wholeNumber},
        {"ends after the count", "vorlin6kq2v418 TEST-00001 1 5\n", "device_info ends before its sensor width"},
        {"ends before the crop", "vorlin6kq2v418 TEST-00001 1 5 752 480 0 100 100 0 100 100 100 5000000 0 1000\n",
         "device_info ends before its stitching crop (value 74)"},
        {"nan", withToken(colour, kFirstReal + 2 * kRealsPerSensor + 3, "nan"),
         "device_info gives the calibration value \"nan\" for D[3] of sensor 2; the library takes finite numbers only"},
        {"inf", withToken(colour, kFirstReal + 5 + 4, "inf"),
         "device_info gives the calibration value \"inf\" for K[4] of sensor 0; the library takes finite numbers only"},
        {"too large for a double", withToken(colour, kFirstReal + 4 * kRealsPerSensor + 25, "-1e999"),
         "device_info gives the calibration value \"-1e999\" for T[2] of sensor 4; the library takes finite numbers "
         "only"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // No raw frames are written: the line has to come from the description alone.
        writeFile(dir / "device_info", c.text);
        Launch options = bounded();
        options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();

        const ProgramEnd result = runDevelop(dir.path(), options);

        EXPECT_TRUE(result.exited(1)) << c.what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line}) << c.what;
        const std::vector<TracedCall> trace = readTrace(dir / "trace");
        // Other calls may stand in the trace; what must not be there is a value set or a module
        // configured.
        EXPECT_TRUE(callsOf(trace, "setValuei").empty()) << c.what << ": no module is configured";
        EXPECT_TRUE(callsOf(trace, "configure").empty()) << c.what;
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << c.what;
    }
}

TEST(DevelopDamage, ValuesOnlyTheLibraryCanJudgeGoToItUnchangedAndItsRefusalIsReported)
{
    // Values the stand-in refuses and another library may well take: the
    // program hands each to the library as the file gives it, and the line
    // is the library's status with the library's own text.
    const std::string colour = deviceInfoText(defaultRigRecording());
    const std::string intMin = "-2147483648";
    struct Case {
        // Token 4 is the width and 5 the height, 6 to 12 are the values 16 to 22, and 13 to 16 are
        // the values 71 to 74.
        int token;         // in device_info, from 0
        std::string value; // as written there
        std::string line;
    };
    // Each expected line ends with the library's status in brackets, 14 for a value out of range
    // and 17 for sizes; the same numbers are checked in the trace below.
    const std::string range = "Kyvra API Error: value out of range: ";
    const std::string sizes = "Kyvra API Error: the sizes or calibration cannot be used: ";
    // Many values lie one step past a bound, such as 801 for 800, 361 for 360, 63 for 64 and 32001
    // for 32000. The lowest 32-bit integer must reach the library unclamped. A width of 40000
    // passes the program's own checks, as a colour row of 120000 bytes fits a 32-bit step, and is
    // refused only when the blender is configured.
    const Case cases[] = {
        {6, "-256", range + "value 16 (offset) -256 is outside -255 to 255 (14)"},
        {7, "-6", range + "value 17 (gain) -6 is outside 0 to 800 (14)"},
        {7, "900", range + "value 17 (gain) 900 is outside 0 to 800 (14)"},
        {7, intMin, range + "value 17 (gain) -2147483648 is outside 0 to 800 (14)"},
        {7, "2147483647", range + "value 17 (gain) 2147483647 is outside 0 to 800 (14)"},
        {8, "9", range + "value 18 (gamma) 9 is outside 10 to 1000 (14)"},
        {8, "1900000", range + "value 18 (gamma) 1900000 is outside 10 to 1000 (14)"},
        {9, "255", range + "value 19 (black level) 255 is outside 0 to 254 (14)"},
        {10, intMin, range + "value 20 (red gain) -2147483648 is outside 0 to 800 (14)"},
        {10, "-1", range + "value 20 (red gain) -1 is outside 0 to 800 (14)"},
        {12, "801", range + "value 22 (blue gain) 801 is outside 0 to 800 (14)"},
        {13, "0", range + "value 71 (stitching radius) 0 is below 1 (14)"},
        {13, intMin, range + "value 71 (stitching radius) -2147483648 is below 1 (14)"},
        {14, "361", range + "value 72 (stitching rotation) 361 is outside -360 to 360 (14)"},
        {14, intMin, range + "value 72 (stitching rotation) -2147483648 is outside -360 to 360 (14)"},
        {15, "63", range + "value 73 (stitching scale width) 63 is neither 0 (automatic) nor 64 to 16384 (14)"},
        {15, "16385", range + "value 73 (stitching scale width) 16385 is neither 0 (automatic) nor 64 to 16384 (14)"},
        {15, intMin, range + "value 73 (stitching scale width) -2147483648 is neither 0 (automatic) nor 64 to 16384 (14)"},
        {16, "2", range + "value 74 (stitching crop) 2 is neither 0 nor 1 (14)"},
        {16, intMin, range + "value 74 (stitching crop) -2147483648 is neither 0 nor 1 (14)"},
        {4, "40000", sizes + "sensor 0 is 40000 x 480; the blender takes 1 to 32000 pixels a side (17)"},
        {5, "32001", sizes + "sensor 0 is 752 x 32001; the blender takes 1 to 32000 pixels a side (17)"},
    };
    // The value id each parameter-line token is set as.
    const std::map<int, int> valueIdOfToken = {{6, 16}, {7, 17},  {8, 18},  {9, 19},  {10, 20},
                                               {11, 21}, {12, 22}, {13, 71}, {14, 72}, {15, 73}, {16, 74}};
    for (const Case& c : cases) {
        const std::string what = "token " + std::to_string(c.token) + " = " + c.value;
        TempDir dir;
        writeFile(dir / "device_info", withToken(colour, c.token, c.value));
        // With good frames at hand, the absence of images at the end comes from the refusal and
        // not from an empty recording.
        writeRawFrames(dir.path(), defaultRigRecording(), 1);
        Launch options = bounded();
        options.env["MORVEX_SIM_TRACE"] = (dir / "trace").string();

        const ProgramEnd result = runDevelop(dir.path(), options);

        // A refusal by the library aborts the program, whereas a fault the program finds in
        // device_info itself ends it with status 1.
        EXPECT_TRUE(result.aborted()) << what << ": " << result.describe();
        EXPECT_EQ(result.errLines(), std::vector<std::string>{c.line}) << what;
        const std::vector<TracedCall> trace = readTrace(dir / "trace");
        // Width and height have no value id, since they reach the library as arguments of
        // configure. Tokens 4 and 5 are therefore not found here and take the other branch.
        const auto id = valueIdOfToken.find(c.token);
        if (id != valueIdOfToken.end()) {
            // The last value set is the refused one, exactly as written.
            const std::vector<TracedCall> sets = callsOf(trace, "setValuei");
            ASSERT_FALSE(sets.empty()) << what;
            // As the refused call is the last of its kind, no further value is set after a
            // refusal.
            EXPECT_EQ(sets.back().arg("id"), std::to_string(id->second)) << what;
            EXPECT_EQ(sets.back().arg("value"), c.value) << what;
            EXPECT_EQ(sets.back().status, 14) << what;
        } else {
            const std::vector<TracedCall> configures = callsOf(trace, "configure");
            // One call only: the refused configuration is not tried again.
            ASSERT_EQ(configures.size(), 1u) << what;
            // The description gives one size for the whole rig, so the traced list repeats it for
            // each of the five sensors, as in 40000,40000,40000,40000,40000.
            const std::string& side = c.value;
            EXPECT_EQ(configures[0].arg(c.token == 4 ? "widths" : "heights"),
                      side + "," + side + "," + side + "," + side + "," + side)
                << what;
            EXPECT_EQ(configures[0].status, 17) << what;
        }
        EXPECT_TRUE(writtenImages(dir.path()).empty()) << what;
    }
}

// The same blue gain of 801 makes the library refuse a colour rig in the test above. Here the run
// must succeed with the usual lines, so the program neither hands the value over nor complains
// about it.
TEST(DevelopDamage, ColourBalanceOfAMonoRigIsNotCheckedAsItIsNeverSet)
{
    TestRecording mono = monoRecording(2);
    // The array starts at value 16, so index 6 is value 22. The change is made before
    // writeRecording, which puts it into device_info.
    mono.values16to22[6] = 801; // blue gain
    TempDir dir;
    writeRecording(dir.path(), mono, 1);

    const ProgramEnd result = runDevelop(dir.path(), bounded());

    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.errLines(), progressLines(2, 1, 0));
}

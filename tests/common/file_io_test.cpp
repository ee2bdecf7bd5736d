// The common file helpers: the atomic writer, the image file writer and the
// input reader, in a temporary working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <opencv2/imgcodecs.hpp>

#include "files/append_only_file.h"
#include "files/atomic_file.h"
#include "files/directory_access.h"
#include "files/image_decoder.h"
#include "files/image_file_writer.h"
#include "files/input_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks the file helpers by what they leave on a real file system. The tests hand the helpers
// names relative to the working directory, then look at the result through full paths under dir,
// so both must mean the same directory. Files in elsewhere stand for data outside it that must
// stay untouched. The sorted listing from names() exposes leftover temporaries, and errno carries
// the reason of a failure, so it is read before other calls can change it.
class FileIoTest : public testing::Test {
protected:
    TempDir dir;
    TempDir elsewhere;
    // Must stay declared after dir: members are built in order of declaration and this one takes
    // dir.path(). It is also destroyed first, while dir still exists.
    WorkingDirectory inDir{dir.path()};

    // The length comes from the string and not from a terminator, so zero bytes would be written
    // too. errno is left as the writer set it, for the tests of failures.
    bool write(const std::string& name, const std::string& bytes)
    {
        return writeFileAtomically(name, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // A directory iterator gives entries in no fixed order, hence the sort. Directories are listed
    // as well as files, but nothing below the top level.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(FileIoTest, AtomicWriteLeavesTheFileAndNoTemporary)
{
    ASSERT_TRUE(write("a.bin", "first"));
    // The second write meets an existing file, so this covers replacement as well as creation.
    ASSERT_TRUE(write("a.bin", "second, longer"));
    EXPECT_EQ(readFile(dir / "a.bin"), "second, longer");
    EXPECT_EQ(names(), std::vector<std::string>{"a.bin"});
}

TEST_F(FileIoTest, AtomicWriteNeverFollowsALinkUnderTheFinalName)
{
    writeFile(elsewhere / "victim", "not yours");
    fs::create_symlink(elsewhere / "victim", dir / "a.bin");
    ASSERT_TRUE(write("a.bin", "mine"));
    EXPECT_EQ(readFile(elsewhere / "victim"), "not yours");
    // The link itself is replaced by a regular file. Opening the final name for writing would have
    // followed the link and put "mine" into the victim.
    EXPECT_FALSE(fs::is_symlink(dir / "a.bin"));
    EXPECT_EQ(readFile(dir / "a.bin"), "mine");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bin"}));
}

TEST_F(FileIoTest, AnAppendOnlyFileIsMadeNewAndGrowsPieceByPiece)
{
    AppendOnlyFile file;
    ASSERT_TRUE(file.create("log.csv"));
    ASSERT_TRUE(file.append("a,b\n", 4));
    ASSERT_TRUE(file.append("1,2\n", 4));
    EXPECT_EQ(readFile(dir / "log.csv"), "a,b\n1,2\n");
    // The name other.csv is free, so the refusal can only come from the object having been used
    // already.
    EXPECT_FALSE(file.create("other.csv")) << "one file an object";
}

TEST_F(FileIoTest, AnAppendOnlyFileRefusesWhatIsAlreadyThere)
{
    writeFile(elsewhere / "victim", "not yours");
    fs::create_symlink(elsewhere / "victim", dir / "linked.csv");
    // A plain creating open follows a dangling link and makes its target. The check that
    // nothing-here still does not exist catches that.
    fs::create_symlink(elsewhere / "nothing-here", dir / "dangling.csv");
    writeFile(dir / "old.csv", "old");
    // Opening a FIFO for writing can block until a reader comes, so this case also shows that
    // create returns.
    ASSERT_EQ(mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
    for (const char* name : {"linked.csv", "dangling.csv", "old.csv", "fifo.csv"}) {
        AppendOnlyFile file;
        // Cleared so that a non-zero value afterwards comes from this round and not from the name
        // before.
        errno = 0;
        EXPECT_FALSE(file.create(name)) << name;
        EXPECT_NE(errno, 0) << name;
        EXPECT_FALSE(file.append("x", 1)) << name;
    }
    EXPECT_EQ(readFile(elsewhere / "victim"), "not yours");
    EXPECT_FALSE(fs::exists(elsewhere / "nothing-here"));
    EXPECT_EQ(readFile(dir / "old.csv"), "old");
}

TEST_F(FileIoTest, TheDirectoryLockIsSeenByATestThatTakesNothing)
{
    using Probe = DirectoryLock::Probe;
    const std::string here = dir.path().string();
    EXPECT_EQ(DirectoryLock::heldInDirectory(here), Probe::Free);
    EXPECT_EQ(DirectoryLock::heldInDirectory(elsewhere.path().string()), Probe::Free);
    EXPECT_EQ(DirectoryLock::heldInDirectory((dir.path() / "absent").string()), Probe::Unknown);
    {
        // Tested many times before and while a holder takes it: a test never
        // holds the lock, so the holder is never refused.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(DirectoryLock::heldInDirectory(here), Probe::Free);
        DirectoryLock holder;
        ASSERT_EQ(holder.acquire(), DirectoryLock::Outcome::Held);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(DirectoryLock::heldInDirectory(here), Probe::Held);
        EXPECT_EQ(DirectoryLock::heldInDirectory("."), Probe::Held);
        EXPECT_EQ(DirectoryLock::heldInDirectory(elsewhere.path().string()), Probe::Free);
        // Still one holder at a time.
        DirectoryLock second;
        EXPECT_EQ(second.acquire(), DirectoryLock::Outcome::TakenByAnother);
        EXPECT_EQ(DirectoryLock::heldInDirectory(here), Probe::Held);
    }
    // Released with its holder.
    EXPECT_EQ(DirectoryLock::heldInDirectory(here), Probe::Free);
    DirectoryLock next;
    EXPECT_EQ(next.acquire(), DirectoryLock::Outcome::Held);
}

TEST_F(FileIoTest, AnEntryIsLookedAtAsItIs)
{
    ASSERT_TRUE(write("file", "12345"));
    fs::create_symlink("file", dir.path() / "link");
    DirectoryEntry entry;
    ASSERT_TRUE(lookAtEntry(dir.path().string(), "file", entry));
    EXPECT_EQ(entry.name, "file");
    EXPECT_EQ(entry.type, DirectoryEntry::Type::RegularFile);
    EXPECT_EQ(entry.size, 5u);
    ASSERT_TRUE(lookAtEntry(dir.path().string() + "/", "link", entry));
    EXPECT_EQ(entry.type, DirectoryEntry::Type::SymbolicLink);
    EXPECT_EQ(entry.size, 0u);
    errno = 0;
    EXPECT_FALSE(lookAtEntry(dir.path().string(), "absent", entry));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIoTest, TemporaryNamesAreShortFreshAndRecognisable)
{
    struct Case {
        std::string finalName;
        std::string prefix;
    };
    // 251 characters and the four of ".bmp" make 255, the longest name common Linux file systems
    // take. The expected prefix therefore keeps only the first kTemporaryHeadLength characters.
    const std::string longName(251, 'n');
    const Case cases[] = {
        {"a.bin", "a.bin.partial-"},
        {"sub/Frame-000001-RAW_IMAGE0.bmp", "sub/Frame-000001-RAW_IMAGE0.bmp.partial-"},
        {longName + ".bmp", longName.substr(0, kTemporaryHeadLength) + ".partial-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(temporaryNamePrefixFor(c.finalName), c.prefix) << c.finalName;
        const std::string base = fs::path(c.finalName).filename().string();
        // Takes the directory off the prefix. Without a slash rfind gives npos, and npos + 1 wraps
        // to 0, so the whole prefix is kept.
        const std::string temporary = c.prefix.substr(c.prefix.rfind('/') + 1) + randomNameSuffix();
        EXPECT_TRUE(isTemporaryNameOf(temporary, base)) << temporary;
        EXPECT_FALSE(isTemporaryNameOf(temporary, "other.bin")) << temporary;
        // ".partial-" has 9 characters, which leaves 6 of the 15 for the random suffix.
        EXPECT_LE(temporary.size(), kTemporaryHeadLength + 15) << "short whatever the final name";
    }
    // In turn: no marker, a marker without its dash, a suffix of three characters, one with a
    // slash in it, and one of seven characters.
    const std::string notTemporary[] = {"a.bin", "a.bin.partial", "a.bin.partial-abc", "a.bin.partial-ab/cde",
                                        "a.bin.partial-abcdefg"};
    for (const std::string& name : notTemporary) {
        std::string head;
        EXPECT_FALSE(temporaryNameHead(name, head)) << name;
    }
    // A set drops duplicates, so its size reaches 1000 only if no suffix came twice.
    std::set<std::string> suffixes;
    for (int i = 0; i < 1000; ++i)
        suffixes.insert(randomNameSuffix());
    EXPECT_EQ(suffixes.size(), 1000u) << "every call gives another name";
}

TEST_F(FileIoTest, NamesUpToTheFileSystemLimitAreWritten)
{
    // ".partial" appended to such a name would be longer than a name can be.
    for (const size_t length : {size_t{248}, size_t{251}, size_t{255}}) {
        // ".bin" supplies the last four characters, so the whole name has exactly the given
        // length. At 248, eight more characters would already make 256.
        const std::string name = std::string(length - 4, 'x') + ".bin";
        ASSERT_TRUE(write(name, "whole")) << length << ": " << std::strerror(errno);
        EXPECT_EQ(readFile(dir / name), "whole");
        ASSERT_TRUE(fs::remove(dir / name));
    }
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(FileIoTest, FailedAtomicWritesSayWhyAndLeaveNothing)
{
    struct Case {
        const char* what;
        std::string name;
        int error;
    };
    fs::create_directories(dir / "taken" / "inside");
    fs::create_directory(dir / "locked");
    // Without write permission on the directory no entry can be made in it, so even the temporary
    // file is refused.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Case cases[] = {
        {"a directory under the name", "taken", EISDIR},
        {"no such directory", "missing/a.bin", ENOENT},
        {"a name too long", std::string(256, 'x'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        // A stale errno from the case before could otherwise pass for the expected one.
        errno = 0;
        EXPECT_FALSE(write(c.name, "bytes")) << c.what;
        EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    }
    // Root is not held back by permission bits, so the write would succeed and the case means
    // nothing there.
    if (::geteuid() != 0) {
        EXPECT_FALSE(write("locked/a.bin", "bytes"));
        EXPECT_EQ(errno, EACCES);
    }
    // Has to follow the EACCES case, which needs the directory unwritable.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(names(), (std::vector<std::string>{"locked", "taken"}));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST_F(FileIoTest, AFailedAtomicWriteLeavesTheOldFileAndRemovesTheTemporary)
{
    fs::create_directories(dir / "taken" / "inside"); // rename onto a non-empty directory fails
    EXPECT_FALSE(write("taken", "bytes"));
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    EXPECT_FALSE(write("no-such-dir/a.bin", "bytes"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIoTest, ImageWriterRefusesWhatNoEncoderTakesWithoutOutput)
{
    // PGM holds grey images only, so three channels do not fit it. The other two names fail by
    // their extension, whatever the image.
    const cv::Mat colour(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeImageFile("a.pgm", colour));
    EXPECT_FALSE(writeImageFile("a.unknown", colour));
    EXPECT_FALSE(writeImageFile("no-extension", colour));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // An empty listing rules out a temporary file as well as one under the final name.
    EXPECT_TRUE(names().empty());
}

TEST_F(FileIoTest, ImageWriterWritesTheBytesOfTheEncoder)
{
    const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(9));
    ASSERT_TRUE(writeImageFile("a.bmp", grey));
    std::vector<unsigned char> expected;
    ASSERT_TRUE(cv::imencode(".bmp", grey, expected));
    EXPECT_EQ(readFile(dir / "a.bmp"), std::string(expected.begin(), expected.end()));
}

TEST_F(FileIoTest, InputsThatAreNoRegularFilesAreRefusedWithoutBlocking)
{
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here; a reader
    // that did so would hang the test.
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    fs::create_directory(dir / "directory");
    // Reading /dev/zero never reaches an end. The link is judged by its target, a device, just as
    // the dangling one counts as Missing because its target is.
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        std::string name;
        InputFile::State state;
    };
    for (const Case& c : {Case{"fifo", InputFile::State::NotRegularFile}, Case{"directory", InputFile::State::NotRegularFile},
                          Case{"zero", InputFile::State::NotRegularFile}, Case{"missing", InputFile::State::Missing},
                          Case{"dangling", InputFile::State::Missing}}) {
        EXPECT_EQ(readInputFile(c.name).state, c.state) << c.name;
    }
}

using FileIoDeathTest = FileIoTest;

TEST_F(FileIoDeathTest, AFullDiskFailsTheWriteWithItsReasonAndLeavesNothing)
{
    // A file size limit stands for a full disk: the write fails part way.
    auto writeUnderSizeLimit = [this] {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = write("big.bin", std::string(1000, 'b'));
        // Saved at once, because listing the directory in names() may change errno.
        const int error = errno;
        // The exit status carries the verdict to the parent: 0 only if the write failed, for the
        // expected reason, and left no entry behind.
        std::exit(!written && error == EFBIG && names().empty() ? 0 : 1);
    };
    // The lambda runs in a child process, so the size limit and the ignored signal do not reach
    // the other tests.
    EXPECT_EXIT(writeUnderSizeLimit(), testing::ExitedWithCode(0), "");
}

TEST_F(FileIoTest, TextInputsAreReadLineByLineWithABoundOnTheLine)
{
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    writeFile(dir / "lines", "one\ntwo\nthree torn");
    // 101 characters are one more than the bound of 100 used below. The line before is still
    // delivered, while "after" never is.
    writeFile(dir / "long", "short\n" + std::string(101, 'x') + "\nafter\n");
    writeFile(dir / "no-line-ends", std::string(100000, '0'));
    struct Case {
        const char* name;
        InputFile::State state;
        std::vector<std::string> lines; // a torn last line marked with '~'
    };
    const Case cases[] = {
        {"lines", InputFile::State::Read, {"one", "two", "three torn~"}},
        {"long", InputFile::State::TooLarge, {"short"}},
        {"no-line-ends", InputFile::State::TooLarge, {}},
        {"fifo", InputFile::State::NotRegularFile, {}},
        {"zero", InputFile::State::NotRegularFile, {}},
        {"missing", InputFile::State::Missing, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        const InputFile file = readInputLines(c.name, 100, [&](const std::string& line, bool complete) {
            // The mark makes a last line without its line end differ from a complete one in the
            // comparison.
            lines.push_back(complete ? line : line + "~");
            return true;
        });
        EXPECT_EQ(file.state, c.state) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST_F(FileIoTest, InputsAreReadWholeUpToTheBound)
{
    writeFile(dir / "text", std::string(1000, 'x'));
    fs::create_symlink(dir / "text", dir / "link");
    // The bound is inclusive: 1000 bytes pass a bound of 1000 and fail one of 999. Reading through
    // a link to a regular file is allowed.
    const InputFile whole = readInputFile("link", 1000);
    ASSERT_TRUE(whole.read());
    EXPECT_EQ(whole.bytes.size(), 1000u);
    const InputFile tooLarge = readInputFile("text", 999);
    EXPECT_EQ(tooLarge.state, InputFile::State::TooLarge);
    EXPECT_EQ(tooLarge.problem(999), "it is larger than 999 bytes");
}

TEST_F(FileIoTest, DecodingADamagedImageGivesNothingAndSaysNothing)
{
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)), bytes));
    // Shows that the bytes decode before they are cut, so the empty result below is due to the
    // damage. cv::Size takes the width first, cv::Mat the rows.
    EXPECT_EQ(decodeImage(bytes, cv::IMREAD_GRAYSCALE).size(), cv::Size(64, 48));
    bytes.resize(bytes.size() / 2);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decodeImage(bytes, cv::IMREAD_GRAYSCALE).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

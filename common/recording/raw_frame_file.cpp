#include "recording/raw_frame_file.h"

#include <algorithm>

#include "files/bmp_reader.h"
#include "files/image_header_size.h"
#include "files/input_file.h"
#include "recording/recording_checksums.h"

namespace {

// Enough for the headers of every kind of BMP and the signature of any
// other image format, when only headers and sizes are looked at.
constexpr size_t kHeadersBytes = 138;

RawFrameFile damaged(std::string reason)
{
    RawFrameFile file;
    file.state = RawFrameFile::State::Damaged;
    file.problem = RawFrameProblem{std::move(reason), false};
    return file;
}

// Why a file that could not be read is no raw frame.
std::string unreadReason(const InputFile& file, size_t bound)
{
    return file.state == InputFile::State::NotRegularFile ? file.notRegularProblem() : file.problem(bound);
}

// The judgement of the file by its header and size before it is read
// whole: the sensor size is known, so a file of another image size, or far
// larger than any file of an image of the sensor size, is refused at once,
// whatever its size on disk. Nothing when it may be read.
std::optional<RawFrameProblem> refusedBeforeReading(const InputFile& start, cv::Size sensorSize)
{
    if (hasBmpSignature(start.bytes)) {
        // The strict reader's header checks, the file's size against the
        // header's among them; the pixels are checked once read.
        const BmpImage header = readBmpHeader(start.bytes, start.fileSize);
        if (header.state != BmpImage::State::Read)
            return RawFrameProblem{header.problem, false};
    }
    if (const std::optional<cv::Size> declared = declaredImageSize(start.bytes); declared && *declared != sensorSize)
        return wrongRawFrameSize(*declared, sensorSize);
    if (start.fileSize > maxImageFileBytes(sensorSize))
        return RawFrameProblem{"it has " + std::to_string(start.fileSize) + " bytes, more than any " +
                                   std::to_string(sensorSize.width) + " x " + std::to_string(sensorSize.height) +
                                   " image file takes",
                               false};
    return std::nullopt;
}

bool startsWith(const std::vector<unsigned char>& bytes, const std::string& signature, size_t at = 0)
{
    if (bytes.size() < at + signature.size())
        return false;
    return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// The image format of a file that is no BMP, by its signature.
std::string formatName(const std::vector<unsigned char>& bytes)
{
    if (startsWith(bytes, "\x89PNG"))
        return "a PNG image";
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return "a JPEG image";
    if (startsWith(bytes, "II*") || startsWith(bytes, "MM"))
        return "a TIFF image";
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return "a WebP image";
    if (startsWith(bytes, "P5") || startsWith(bytes, "P2"))
        return "a PGM image";
    return "an image of another format than BMP";
}

} // namespace

RawFrameFile openRawFrameFile(const std::string& path, cv::Size sensorSize, RawFrameReading reading,
                              const FileDigest* checksum)
{
    const bool everyByte = reading == RawFrameReading::EveryByte;
    InputFile start = readInputFileStart(path, everyByte ? kImageHeaderBytes : kHeadersBytes, LinkRule::Refuse);
    if (start.state == InputFile::State::Missing)
        return RawFrameFile{};
    if (!start.read())
        return damaged(unreadReason(start, 0));
    if (std::optional<RawFrameProblem> refusal = refusedBeforeReading(start, sensorSize)) {
        RawFrameFile file;
        file.state = RawFrameFile::State::Damaged;
        file.problem = std::move(refusal);
        return file;
    }
    RawFrameFile file;
    file.fileSize = start.fileSize;
    if (!everyByte && hasBmpSignature(start.bytes)) {
        file.state = RawFrameFile::State::Judged;
        file.start = std::move(start.bytes);
        return file;
    }
    // The bound holds should the file grow after its start was judged; the
    // decoding checks everything again on the bytes read.
    const size_t bound =
        static_cast<size_t>(std::min<uint64_t>(maxImageFileBytes(sensorSize), kMaxImageFileBytes));
    InputFile whole = readInputFile(path, bound, LinkRule::Refuse);
    if (whole.state == InputFile::State::Missing)
        return RawFrameFile{};
    if (!whole.read())
        return damaged(unreadReason(whole, bound));
    // The bytes the capture wrote, or damage whatever they decode to.
    if (checksum != nullptr && digestOf(whole.bytes.data(), whole.bytes.size()) != *checksum)
        return damaged(kChecksumMismatchReason);
    file.state = RawFrameFile::State::Read;
    file.start = std::move(start.bytes);
    file.bytes = std::move(whole.bytes);
    file.fileSize = file.bytes.size();
    return file;
}

void decodeRawFrameFile(RawFrameFile& file, cv::Size sensorSize, cv::Mat& image)
{
    if (file.state != RawFrameFile::State::Read)
        return;
    file.problem = rawFrameProblem(file.bytes, sensorSize, image);
    file.state = file.problem ? RawFrameFile::State::Damaged : RawFrameFile::State::Decoded;
    std::vector<unsigned char>().swap(file.bytes);
}

RawFrameFile readRawFrameFile(const std::string& path, cv::Size sensorSize, cv::Mat& image,
                              const FileDigest* checksum)
{
    RawFrameFile file = openRawFrameFile(path, sensorSize, RawFrameReading::EveryByte, checksum);
    decodeRawFrameFile(file, sensorSize, image);
    return file;
}

std::optional<std::string> rawFrameFormatNote(const RawFrameFile& file)
{
    const std::vector<unsigned char>& start = file.start;
    const char readAsGrey[] = ", which rig_develop reads as grey; the capture writes 8-bit grey BMP";
    if (!hasBmpSignature(start))
        return "it is " + formatName(start) + readAsGrey;
    const BmpImage header = readBmpHeader(start, file.fileSize);
    if (header.bitsPerPixel == 24)
        return std::string("it is a 24-bit colour BMP") + readAsGrey;
    return std::nullopt;
}

/*
 * Turns one frame file into a verdict, either from its first bytes and size or from its whole
 * contents. Both ways split on the role first: developed and stitched images must be BMP, while a
 * raw frame may have another format and then goes through the raw frame decoder. The header
 * verdicts are shared, so both ways word the same finding alike.
 */
#include "frame_file_check.h"

#include "bmp_reader.h"
#include "raw_frame_decoder.h"

namespace {

// Enough for a BMP header and the signature of any other image format.
constexpr size_t kHeadBytes = 64;

FileVerdict damage(std::string reason)
{
    FileVerdict verdict;
    verdict.damage = std::move(reason);
    return verdict;
}

FileVerdict note(std::string text)
{
    FileVerdict verdict;
    verdict.note = std::move(text);
    return verdict;
}

bool startsWith(const std::vector<unsigned char>& bytes, const std::string& signature, size_t at = 0)
{
    // A file too short for the signature simply does not match, and no byte past its end is read:
    // "WEBP" at offset 8 needs at least 12 bytes.
    if (bytes.size() < at + signature.size())
        return false;
    // The cast matters where char is signed: "\x89" would otherwise compare as -119 with the byte
    // 137 and never match.
    for (size_t i = 0; i < signature.size(); ++i)
        if (bytes[at + i] != static_cast<unsigned char>(signature[i]))
            return false;
    return true;
}

// The image format of a file that is no BMP, by its signature.
std::string formatName(const std::vector<unsigned char>& bytes)
{
    if (startsWith(bytes, "\x89PNG"))
        return "a PNG image";
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return "a JPEG image";
    // A big-endian TIFF goes on with a zero byte, where a literal converted to std::string would
    // end, so only its two letters are tested.
    if (startsWith(bytes, "II*") || startsWith(bytes, "MM"))
        return "a TIFF image";
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return "a WebP image";
    if (startsWith(bytes, "P5") || startsWith(bytes, "P2"))
        return "a PGM image";
    return "an image of another format than BMP";
}

// Starts with a comma because it is appended to a format's name: "it is a PNG image, which
// rig_develop reads as grey; ...".
const char kReadAsGrey[] = ", which rig_develop reads as grey; the capture writes 8-bit grey BMP";

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// A raw frame in another format: usable as rig_develop decodes it, or not.
FileVerdict rawFrameOfOtherFormat(const std::vector<unsigned char>& bytes, cv::Size sensorSize)
{
    // Decoded only to be judged; the pixels are dropped on return.
    cv::Mat image;
    if (std::optional<RawFrameProblem> problem = rawFrameProblem(bytes, sensorSize, image))
        return damage(problem->reason);
    return note("it is " + formatName(bytes) + kReadAsGrey);
}

// What the header of a BMP raw frame says about it.
FileVerdict rawBmpHeaderVerdict(const BmpImage& header, cv::Size sensorSize)
{
    if (header.state != BmpImage::State::Read)
        return damage(header.problem);
    // Tested before the colour depth, so a 24-bit image of the wrong size is damage and not merely
    // a note.
    if (header.width != sensorSize.width || header.height != sensorSize.height)
        return damage("it is " + sizeText(header.width, header.height) + "; the rig's sensors are " +
                      sizeText(sensorSize.width, sensorSize.height));
    if (header.bitsPerPixel == 24)
        return note(std::string("it is a 24-bit colour BMP") + kReadAsGrey);
    return {};
}

// Developed images are of the sensors' size; panoramas of any size.
FileVerdict imageHeaderVerdict(const FrameFileTarget& target, const BmpImage& header, cv::Size sensorSize)
{
    if (header.state != BmpImage::State::Read)
        return damage(header.problem);
    // With sensors of 1280 x 1024, a 4000 x 1000 image is damage when Developed and passes when
    // Stitched.
    if (target.role == FrameFileRole::Developed &&
        (header.width != sensorSize.width || header.height != sensorSize.height))
        return damage("it is " + sizeText(header.width, header.height) + "; the rig's sensors are " +
                      sizeText(sensorSize.width, sensorSize.height));
    return {};
}

} // namespace

FileVerdict lookAtFrameFile(const FrameFileTarget& target, cv::Size sensorSize)
{
    const InputFile head = readInputFileStart(target.path, kHeadBytes);
    if (!head.read())
        return damage(head.problem(0));
    if (target.role != FrameFileRole::Raw)
        return imageHeaderVerdict(target, readBmpHeader(head.bytes, head.fileSize), sensorSize);
    // The file's real size goes along with the head, so the header can be held against it without
    // reading the pixels.
    if (hasBmpSignature(head.bytes))
        return rawBmpHeaderVerdict(readBmpHeader(head.bytes, head.fileSize), sensorSize);
    const InputFile whole = readInputFile(target.path, kMaxCheckedFileBytes);
    if (!whole.read())
        return damage(whole.problem(kMaxCheckedFileBytes));
    return rawFrameOfOtherFormat(whole.bytes, sensorSize);
}

FileVerdict checkFrameFile(const FrameFileTarget& target, const InputFile& file, cv::Size sensorSize)
{
    if (!file.read())
        return damage(file.problem(kMaxCheckedFileBytes));
    if (target.role != FrameFileRole::Raw) {
        // The result carries the header's fields as well as the state, so damage found in the
        // pixels and a wrong size both come out of the one header verdict.
        const BmpImage image = readBmp(file.bytes);
        return imageHeaderVerdict(target, image, sensorSize);
    }
    if (!hasBmpSignature(file.bytes))
        return rawFrameOfOtherFormat(file.bytes, sensorSize);
    cv::Mat image;
    if (std::optional<RawFrameProblem> problem = rawFrameProblem(file.bytes, sensorSize, image))
        return damage(problem->reason);
    // The pixels have passed by now; the header is read again for what the decoder does not report
    // as a problem, the note on a 24-bit colour file.
    return rawBmpHeaderVerdict(readBmpHeader(file.bytes), sensorSize);
}

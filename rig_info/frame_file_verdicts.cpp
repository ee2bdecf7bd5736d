/*
 * Turns what the file readers found into a verdict of damage, a note or nothing. Raw frames take
 * the recording layer's judgement, while developed and stitched images go through the BMP reader,
 * from their first bytes or whole, and then one shared check of state and size.
 */
#include "frame_file_verdicts.h"

#include "files/bmp_reader.h"

namespace {

// Enough for a BMP header.
constexpr size_t kHeadBytes = 64;

FileVerdict damage(std::string reason)
{
    FileVerdict verdict;
    verdict.damage = std::move(reason);
    return verdict;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Developed images are of the sensors' size; panoramas of any size.
FileVerdict outputHeaderVerdict(const FrameFileTarget& target, const BmpImage& header, cv::Size sensorSize)
{
    // Tested first, as the width and height count only for a header that was read.
    if (header.state != BmpImage::State::Read)
        return damage(header.problem);
    if (target.role == FrameFileRole::Developed &&
        (header.width != sensorSize.width || header.height != sensorSize.height))
        return damage("it is " + sizeText(header.width, header.height) + "; the rig's sensors are " +
                      sizeText(sensorSize.width, sensorSize.height));
    return {};
}

} // namespace

FileVerdict rawFrameVerdict(const RawFrameFile& file)
{
    if (file.state == RawFrameFile::State::Missing)
        return damage("it does not exist"); // gone since the directory was listed
    // Damage comes before the format note, so a damaged file carries no note.
    if (file.problem)
        return damage(file.problem->reason);
    FileVerdict verdict;
    verdict.note = rawFrameFormatNote(file);
    return verdict;
}

FileVerdict lookAtFrameFile(const FrameFileTarget& target, cv::Size sensorSize)
{
    if (target.role == FrameFileRole::Raw) {
        RawFrameFile file = openRawFrameFile(target.path, sensorSize, RawFrameReading::HeadersAndSizes);
        cv::Mat image;
        // Run even for a look at the headers, since a raw frame that is not a BMP is judged by
        // decoding it; the image itself is dropped.
        decodeRawFrameFile(file, sensorSize, image);
        return rawFrameVerdict(file);
    }
    const InputFile head = readInputFileStart(target.path, kHeadBytes);
    if (!head.read())
        return damage(head.problem(0));
    // The header reader gets the size of the whole file beside the first 64 bytes, as the size of
    // head.bytes says nothing about the file's length.
    return outputHeaderVerdict(target, readBmpHeader(head.bytes, head.fileSize), sensorSize);
}

FileVerdict checkOutputImage(const FrameFileTarget& target, const InputFile& file, cv::Size sensorSize)
{
    if (!file.read())
        return damage(file.problem(kMaxCheckedFileBytes));
    return outputHeaderVerdict(target, readBmp(file.bytes), sensorSize);
}

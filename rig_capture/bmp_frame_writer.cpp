#include "bmp_frame_writer.h"

#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"

bool BmpFrameWriter::write(const std::string& name, const cv::Mat& view)
{
    // The same encoder and parameters as cv::imwrite for a ".bmp" name, so
    // the bytes are exactly those; encoding into memory lets every write of
    // the file be checked.
    if (!cv::imencode(".bmp", view, encoded_))
        return false;
    return writeFileAtomically(name, encoded_.data(), encoded_.size());
}

// Writing an image file that is either wholly on disk under its name or not
// there at all, with every failure seen by the caller.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "files/atomic_file.h"
#include "files/bmp_layout.h"
#include "files/file_digest.h"

// Writes the bytes cv::imwrite would write with no encoder parameters, the
// file type following the name's extension, through writeFileAtomically.
// BMP files of 8-bit images are written straight from the pixels (BmpLayout);
// everything else is encoded with cv::imencode first. No OpenCV file I/O and
// no OpenCV message: an encoder's refusal is only a false result.
class ImageFileWriter {
public:
    // False when the image cannot be encoded (no encoder for the extension,
    // a matrix the encoder refuses) or the file cannot be written completely;
    // the final name is then left as it was, and errno tells why (EINVAL
    // for an image no encoder takes).
    bool write(const std::string& name, const cv::Mat& image);
    // The same up to the rename: the file is complete under its temporary
    // name, for the caller to commit. With `digest`, it is reset and takes
    // the file's bytes from the very buffers they are written from.
    bool stage(StagedFile& file, const cv::Mat& image, DigestOfPieces* digest = nullptr);

private:
    // Reused from image to image: one encoded image at a time.
    std::vector<unsigned char> encoded_;
    BmpLayout bmp_;
};

// The same for a single image.
bool writeImageFile(const std::string& name, const cv::Mat& image);

#include "image_bridge/image_bridge.h"

#include <cstdlib>
#include <cstring>

#include "base/messages.h"

namespace {

// Records built by the programs point their label at this constant.
const char kEmptyLabel[] = "";

[[noreturn]] void abortWith(const std::string& line)
{
    printMessage(line);
    std::abort();
}

// A view over nothing would crash at the first pixel touched, far from the
// record that caused it: such a record is named instead.
std::optional<std::string> missingPixels(const _KyvraImage& image)
{
    if (image.data == nullptr && image.width != 0 && image.height != 0)
        return "Image record without pixel data (" + std::to_string(image.width) + " x " +
               std::to_string(image.height) + ")";
    return std::nullopt;
}

// The view over a record's first pixel plane. A step of 0 means packed rows.
cv::Mat viewOf(const _KyvraImage& image, int type)
{
    if (const std::optional<std::string> missing = missingPixels(image))
        abortWith(*missing);
    const size_t step = image.step == 0 ? static_cast<size_t>(cv::Mat::AUTO_STEP) : static_cast<size_t>(image.step);
    return cv::Mat(image.height, image.width, type, image.data, step);
}

// The matrix type of a layout the bridge knows, -1 for any other.
int matrixTypeOf(const _KyvraImage& image)
{
    if (image.backend != KYVRA_BACKEND_MEMORY)
        return -1;
    if (image.format == KYVRA_FORMAT_GRAY8)
        return CV_8UC1;
    if (image.format == KYVRA_FORMAT_RGB24)
        return CV_8UC3;
    return -1;
}

} // namespace

bool isConvertible(const _KyvraImage& image)
{
    return matrixTypeOf(image) >= 0;
}

std::optional<std::string> unviewableReason(const _KyvraImage& image)
{
    if (!isConvertible(image))
        return "Unknown image backend/format " + std::to_string(image.backend) + "/" + std::to_string(image.format);
    return missingPixels(image);
}

void convertImage(const _KyvraImage& image, cv::Mat& matrix)
{
    const int type = matrixTypeOf(image);
    if (type < 0)
        abortWith(*unviewableReason(image));
    matrix = viewOf(image, type);
}

void convertRawImage(const _KyvraImage& image, cv::Mat& matrix)
{
    matrix = viewOf(image, CV_8UC1);
}

void convertMatrix(const cv::Mat& matrix, _KyvraImage* record)
{
    std::memset(record, 0, sizeof(*record));
    record->label = kEmptyLabel;
    record->reserved_a = 1;
    record->backend = KYVRA_BACKEND_MEMORY;
    record->width = matrix.cols;
    record->height = matrix.rows;
    record->step = static_cast<int32_t>(matrix.step[0]);
    record->data = matrix.data;
    switch (matrix.type()) {
    case CV_8UC1:
        record->format = KYVRA_FORMAT_GRAY8;
        break;
    case CV_8UC3:
        record->format = KYVRA_FORMAT_RGB24;
        break;
    default:
        printMessage("Unknown image type " + std::to_string(matrix.type()));
        std::abort();
    }
}

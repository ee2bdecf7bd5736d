#include "imaging/filter_modules.h"

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/image_records.h"
#include "imaging/opencv_failure.h"
#include "imaging/processing.h"
#include "runtime/ownership.h"

namespace morvex {

std::string filterValueRefusal(int id, int value)
{
    for (const FilterValue& v : kFilterValues) {
        if (v.id == id)
            return "value " + std::to_string(id) + " (" + v.name + ") " + std::to_string(value) + " is outside " +
                   std::to_string(v.range.low) + " to " + std::to_string(v.range.high);
    }
    return "module 'imf' has no value " + std::to_string(id);
}

namespace {

// Why an input record was refused, for the caller's error text.
std::string recordRefusal(const _KyvraImage& in, const char* takes)
{
    return "the input record (backend " + std::to_string(in.backend) + ", format " + std::to_string(in.format) + ", " +
           std::to_string(in.width) + " x " + std::to_string(in.height) + ", step " + std::to_string(in.step) +
           (in.data == nullptr ? ", no pixels" : "") + ") cannot be filtered; this filter takes " + takes;
}

int channelsOf(int format)
{
    return format == KYVRA_FORMAT_RGB24 ? 3 : 1;
}

// kOk when the record holds pixels in memory in one of the two formats:
// positive sizes, pixels present, rows packed (step 0) or at least a row
// of pixels apart.
int checkInputRecord(const _KyvraImage& in, bool rgbAccepted)
{
    if (in.backend != KYVRA_BACKEND_MEMORY)
        return kBadImage;
    if (in.format != KYVRA_FORMAT_GRAY8 && !(rgbAccepted && in.format == KYVRA_FORMAT_RGB24))
        return kBadImage;
    if (in.width <= 0 || in.height <= 0 || in.data == nullptr)
        return kBadImage;
    const int64_t rowBytes = static_cast<int64_t>(in.width) * channelsOf(in.format);
    if (in.step != 0 && in.step < rowBytes)
        return kBadImage;
    return kOk;
}

// Makes the output record of `in`'s size in `format`, lets `process` fill
// its pixels and hands it over. The output owns its pixels: nothing in it
// refers to the input.
template <typename Process>
int produce(const _KyvraImage& in, int format, _KyvraImage** out, Process process)
{
    const cv::Mat source = viewOfRecord(in);
    if (source.empty())
        return kBadImage;
    ReleaseOnFailure made(newLibraryImage(in.width, in.height, format), destroyWithFree);
    _KyvraImage* result = made.get<_KyvraImage>();
    if (!result)
        return kOutOfMemory;
    cv::Mat target = viewOfRecord(*result);
    uchar* const pixels = target.data;
    bool written = false;
    try {
        process(source, target);
        written = target.data == pixels; // in place, not into a buffer of OpenCV's
    } catch (const cv::Exception& failure) {
        if (isOutOfMemory(failure))
            throw; // the boundary's to report, as for std::bad_alloc
        written = false;
    }
    // Validated input leaves OpenCV nothing to object to; should it still
    // fail, the caller never sees the record.
    if (!written)
        return kFailed;
    result->time_ns = in.time_ns;
    result->index = in.index;
    *out = made.handOver<_KyvraImage>();
    return kOk;
}

class DebayerFilterModule : public Module {
public:
    bool hasInterface(int interfaceId) const override { return interfaceId == KYVRA_IMAGE_FILTER_INTERFACE; }

    int filterImage(const _KyvraImage& in, _KyvraImage** out) override
    {
        if (!out)
            return kInvalidArgument;
        constexpr const char* takes = "8-bit mosaics in memory of at least 2 x 2 pixels";
        if (const int status = checkInputRecord(in, false); status != kOk)
            return refuse(status, recordRefusal(in, takes));
        if (in.width < 2 || in.height < 2)
            return refuse(kBadImage, recordRefusal(in, takes)); // a smaller mosaic lacks a colour
        return produce(in, KYVRA_FORMAT_RGB24, out,
                       [](const cv::Mat& mosaic, cv::Mat& rgb) { debayerToRgb(mosaic, rgb); });
    }
};

class ImageFilterModule : public Module {
public:
    bool hasInterface(int interfaceId) const override
    {
        return interfaceId == KYVRA_PARAMETERS_INTERFACE || interfaceId == KYVRA_IMAGE_FILTER_INTERFACE;
    }

    int getValuei(int id, int* value) override
    {
        if (!value)
            return kInvalidArgument;
        return filter_.settings().get(id, value);
    }

    int setValuei(int id, int value) override
    {
        const int status = filter_.setValue(id, value);
        return status == kOk ? status : refuse(status, filterValueRefusal(id, value));
    }

    int filterImage(const _KyvraImage& in, _KyvraImage** out) override
    {
        if (!out)
            return kInvalidArgument;
        if (const int status = checkInputRecord(in, true); status != kOk)
            return refuse(status, recordRefusal(in, "8-bit grey or RGB images in memory"));
        return produce(in, in.format, out, [this](const cv::Mat& source, cv::Mat& target) {
            filter_.apply(source, target);
        });
    }

private:
    ImageFilter filter_;
};

} // namespace

std::unique_ptr<Module> makeDebayerFilter()
{
    return std::make_unique<DebayerFilterModule>();
}

std::unique_ptr<Module> makeImageFilter()
{
    return std::make_unique<ImageFilterModule>();
}

} // namespace morvex

/*
 * Pushes test images through the library's own modules and hands the pixels back as OpenCV
 * matrices. The constructor initialises the library, builds the modules and sets their values, so
 * filtered and stitched work on modules that are already configured. Images go in as records
 * filled by convertMatrix and come out through takeImage, which copies the pixels and frees the
 * library's record. A status other than success, or a missing table or result image, becomes an
 * exception, so a test cannot go on with half a result.
 */
#include "library_oracle.h"

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_bridge/image_bridge.h"
#include "kyvra.h"

namespace {

// The message names the call and its status: configure answering 9 throws "configure failed with
// status 9".
void require(int status, const char* call)
{
    if (status != KYVRA_SUCCESS)
        throw std::runtime_error(std::string(call) + " failed with status " + std::to_string(status));
}

template <typename Table>
const Table& table(void* module, int interfaceId)
{
    // Starts as null so that a call which answers success without filling it in is caught below.
    // The cast cannot be checked: Table has to be the type that belongs to interfaceId.
    void* result = nullptr;
    require(kyvraGetInterface(module, interfaceId, &result), "kyvraGetInterface");
    if (result == nullptr)
        throw std::runtime_error("kyvraGetInterface gave no table");
    return *static_cast<const Table*>(result);
}

// Copies a library record's pixels into a matrix that owns them, then frees the record.
cv::Mat takeImage(_KyvraImage* image)
{
    if (image == nullptr)
        throw std::runtime_error("the library gave no image");
    cv::Mat view;
    convertImage(*image, view);
    // Cloned before the free, so the returned pixels stay valid even where view refers to the
    // record's memory.
    cv::Mat copy = view.clone();
    require(kyvraFreeImage(image), "kyvraFreeImage");
    return copy;
}

} // namespace

LibraryOracle::LibraryOracle(const TestRecording& recording, const std::vector<int>& blendedSensors)
    : recording_(recording)
{
    require(kyvraInitialize(), "kyvraInitialize");
    require(kyvraConstructModule(KYVRA_DEBAYER_FILTER, "dbf", &debayerFilter_), "kyvraConstructModule dbf");
    require(kyvraConstructModule(KYVRA_IMAGE_FILTER, "imf", &imageFilter_), "kyvraConstructModule imf");
    require(kyvraConstructModule(KYVRA_BLENDER, "cylb", &blender_), "kyvraConstructModule cylb");

    const auto& filterParameters = table<KyvraParametersTable>(imageFilter_, KYVRA_PARAMETERS_INTERFACE);
    require(filterParameters.setValuei(imageFilter_, KYVRA_COLOR, recording.color), "setValuei");
    // A colour recording sets values 16 to 22, a mono one 16 to 19: i ends at 6 or at 3, and
    // KYVRA_VALUE_16 + i relies on consecutive ids.
    const int colourValues = recording.color != 0 ? 7 : 4;
    for (int i = 0; i < colourValues; ++i)
        require(filterParameters.setValuei(imageFilter_, KYVRA_VALUE_16 + i, recording.values16to22[i]), "setValuei");

    const auto& blendParameters = table<KyvraParametersTable>(blender_, KYVRA_PARAMETERS_INTERFACE);
    for (int i = 0; i < 4; ++i)
        require(blendParameters.setValuei(blender_, KYVRA_STITCHING_RADIUS + i, recording.stitching[i]), "setValuei");

    std::vector<int> widths, heights;
    std::vector<double*> D, K, R, T;
    // A copy that is not const, because configure takes double* and recording is const. It has to
    // live until configure returns, since D, K, R and T point into it.
    std::vector<TestSensorCalibration> calibration = recording.sensors;
    for (int sensor : blendedSensors) {
        widths.push_back(recording.width);
        heights.push_back(recording.height);
        D.push_back(calibration[sensor].D.data());
        K.push_back(calibration[sensor].K.data());
        R.push_back(calibration[sensor].R.data());
        T.push_back(calibration[sensor].T.data());
    }
    const auto& blend = table<KyvraBlendTable>(blender_, KYVRA_BLEND_INTERFACE);
    require(blend.configure(blender_, static_cast<int>(widths.size()), widths.data(), heights.data(), D.data(),
                            K.data(), R.data(), T.data()),
            "configure");
}

LibraryOracle::~LibraryOracle()
{
    // Statuses are ignored because an exception leaving a destructor would end the process. The
    // modules go before the shutdown, in reverse order of their construction.
    kyvraReleaseModule(blender_);
    kyvraReleaseModule(imageFilter_);
    kyvraReleaseModule(debayerFilter_);
    kyvraShutdown();
}

cv::Mat LibraryOracle::filtered(const cv::Mat& raw) const
{
    _KyvraImage record;
    convertMatrix(raw, &record);
    const auto& filter = table<KyvraImageFilterTable>(imageFilter_, KYVRA_IMAGE_FILTER_INTERFACE);
    _KyvraImage* developed = nullptr;
    if (recording_.color != 0) {
        const auto& debayer = table<KyvraImageFilterTable>(debayerFilter_, KYVRA_IMAGE_FILTER_INTERFACE);
        _KyvraImage* debayered = nullptr;
        require(debayer.filterImage(debayerFilter_, &record, &debayered), "filterImage dbf");
        // The status is kept instead of checked at once, so that the debayered record is freed
        // even when the image filter fails.
        const int status = filter.filterImage(imageFilter_, debayered, &developed);
        kyvraFreeImage(debayered);
        require(status, "filterImage imf");
    } else {
        require(filter.filterImage(imageFilter_, &record, &developed), "filterImage imf");
    }
    return takeImage(developed);
}

cv::Mat LibraryOracle::stitched(const std::vector<cv::Mat>& developed) const
{
    // Sized once up front: pointers holds the addresses of these elements, which growing the
    // vector would invalidate.
    std::vector<_KyvraImage> records(developed.size());
    std::vector<_KyvraImage*> pointers;
    for (size_t i = 0; i < developed.size(); ++i) {
        convertMatrix(developed[i], &records[i]);
        pointers.push_back(&records[i]);
    }
    const auto& blend = table<KyvraBlendTable>(blender_, KYVRA_BLEND_INTERFACE);
    _KyvraImage* result = nullptr;
    // compute is given no count, so developed must hold one image for each sensor passed to
    // configure, in the same order.
    require(blend.compute(blender_, pointers.data(), &result), "compute");
    return takeImage(result);
}

cv::Mat readWrittenImage(const std::filesystem::path& file)
{
    // imread reports a missing or undecodable file by returning an empty matrix, hence the check.
    cv::Mat image = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    if (image.empty())
        throw std::runtime_error("cannot read " + file.string());
    return image;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws on matrices that differ in them.
    // NORM_INF is the largest absolute difference, so 0 means that no channel of any pixel
    // differs.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

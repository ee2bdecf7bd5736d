/*
 * Stitches one image per configured sensor into a single panorama. configure checks the
 * calibration and builds a BlendLayout; compute validates the images, picks or builds the layout
 * for their sizes and lets it blend into a new library image. The stored sensors are the source
 * for each rebuild, so a changed parameter only has to drop the layouts. Calls need a successful
 * configure before compute, while parameters may be set before or after it.
 */
#include "blender/blender.h"

#include <array>
#include <vector>

#include "blender/blender_layout.h"
#include "blender/blender_setup.h"
#include "imaging/image_records.h"
#include "runtime/ownership.h"

namespace morvex {

namespace {

// The blender keeps the calibration it was configured with and builds its
// layout from it: at configure for the configured image sizes, and once
// more, kept until the sizes change again, for inputs of other sizes.
class CylindricalBlender final : public Module {
public:
    bool hasInterface(int interfaceId) const override
    {
        return interfaceId == KYVRA_PARAMETERS_INTERFACE || interfaceId == KYVRA_BLEND_INTERFACE;
    }

    int getValuei(int id, int* value) override { return parameters_.get(id, value); }

    int setValuei(int id, int value) override
    {
        const BlendParameters before = parameters_;
        const int status = parameters_.set(id, value);
        if (status != kOk)
            return refuse(status, blendParameterRefusal(id, value));
        // Setting a value that changes nothing keeps the layouts, which are costly to build. After
        // a real change sensors_ stays, so compute rebuilds without another configure.
        if (!sameParameters(before, parameters_)) {
            // Set after configure: the layouts follow at the next compute.
            configured_.reset();
            resized_.reset();
        }
        return status;
    }

    int configure(int n, const int* widths, const int* heights, double** D, double** K, double** R,
                  double** T) override
    {
        // Everything is built in locals and moved into the members at the end, so a refused
        // configure leaves the previous configuration working.
        std::vector<SensorSetup> sensors;
        std::string why;
        int status = readSensorSetups(n, widths, heights, D, K, R, T, sensors, &why);
        if (status != kOk)
            return refuse(status, why);
        std::unique_ptr<BlendLayout> layout;
        status = BlendLayout::build(sensors, parameters_, layout);
        if (status == kBadCalibration)
            return refuse(status, "with this calibration and these stitching values no sensor covers a row of the "
                                  "panorama");
        if (status != kOk)
            return status;
        sensors_ = std::move(sensors);
        configured_ = std::move(layout);
        // This layout was made from the calibration just replaced; its sizes could still match, so
        // fits would not notice.
        resized_.reset();
        return kOk;
    }

    int compute(_KyvraImage** images, _KyvraImage** out) override
    {
        if (!images || !out)
            return kInvalidArgument;
        if (sensors_.empty())
            return refuse(kNotConfigured, "compute before a successful configure");
        std::array<cv::Mat, KYVRA_MAX_SENSORS> inputs;
        int format = -1;
        // The caller passes no count: images must hold at least as many entries as sensors were
        // configured.
        for (size_t i = 0; i < sensors_.size(); ++i) {
            if (!images[i])
                return kInvalidArgument;
            const _KyvraImage& image = *images[i];
            const std::string which = "image " + std::to_string(i);
            if (image.backend != KYVRA_BACKEND_MEMORY)
                return refuse(kBadImage, which + " is not in memory (backend " + std::to_string(image.backend) + ")");
            // format is -1 until the first image sets it, and the later ones have to agree,
            // because the panorama takes the same format.
            if (format >= 0 && image.format != format)
                return refuse(kBadImage, which + " has format " + std::to_string(image.format) +
                                             ", the images before it " + std::to_string(format));
            format = image.format;
            inputs[i] = viewOfRecord(image);
            if (inputs[i].empty() || inputs[i].cols > kMaxSensorSide || inputs[i].rows > kMaxSensorSide)
                return refuse(kBadImage, which + " is " + std::to_string(image.width) + " x " +
                                             std::to_string(image.height) + "; the blender takes 1 to " +
                                             std::to_string(kMaxSensorSide) + " pixels a side");
        }
        BlendLayout* layout = nullptr;
        const int status = layoutFor(inputs.data(), layout);
        if (status != kOk)
            return status;
        const PanoramaGeometry& g = layout->geometry();
        // Owns the new record until handOver, so an exception during the blend frees it and *out
        // is written only on success.
        ReleaseOnFailure panorama(newLibraryImage(g.width, g.height, format), destroyWithFree);
        if (!panorama.get())
            return kOutOfMemory;
        // The blend writes through this view straight into the record's pixels, with the size
        // taken from the layout's geometry.
        cv::Mat view = viewOfRecord(*panorama.get<_KyvraImage>());
        layout->blendCompensated(inputs.data(), view);
        *out = panorama.handOver<_KyvraImage>();
        return kOk;
    }

private:
    static bool sameParameters(const BlendParameters& a, const BlendParameters& b)
    {
        // Each parameter that shapes a layout has to be compared here; one left out would let
        // compute go on with a layout built for the old value.
        return a.radius == b.radius && a.rotation == b.rotation && a.scaleWidth == b.scaleWidth && a.crop == b.crop;
    }

    static bool fits(const BlendLayout* layout, const cv::Mat* inputs)
    {
        // A missing layout counts as not fitting, which is how layoutFor comes to build one after
        // a reset.
        if (!layout)
            return false;
        const std::vector<cv::Size>& sizes = layout->inputSizes();
        for (size_t i = 0; i < sizes.size(); ++i)
            if (inputs[i].size() != sizes[i])
                return false;
        return true;
    }

    int layoutFor(const cv::Mat* inputs, BlendLayout*& layout)
    {
        bool configuredSizes = true;
        for (size_t i = 0; i < sensors_.size(); ++i)
            configuredSizes = configuredSizes && inputs[i].cols == sensors_[i].width && inputs[i].rows == sensors_[i].height;
        // One image of another size is enough to choose resized_. With sensors configured at 1920
        // x 1080, a set at 960 x 540 builds resized_ and leaves configured_ alone, so switching
        // between these two sizes builds nothing more; a third size replaces resized_.
        std::unique_ptr<BlendLayout>& slot = configuredSizes ? configured_ : resized_;
        if (!fits(slot.get(), inputs)) {
            std::vector<SensorSetup> sensors = sensors_;
            // Scales from the configured sensors, not from the last resized ones, so rounding does
            // not pile up over several size changes.
            for (size_t i = 0; i < sensors.size(); ++i)
                sensors[i] = sensors_[i].resized(inputs[i].cols, inputs[i].rows);
            // build assigns the slot only when it succeeds, so after a failure an older layout may
            // remain there; fits compares its sizes again at the next compute.
            const int status = BlendLayout::build(sensors, parameters_, slot);
            // The configured calibration was usable, so images too small to
            // cover anything are what is wrong.
            if (status != kOk)
                return refuse(configuredSizes ? status : kBadImage,
                              "images of these sizes cover no row of the panorama");
        }
        layout = slot.get();
        return kOk;
    }

    BlendParameters parameters_;
    std::vector<SensorSetup> sensors_; // as configured
    // Null after a parameter change until compute meets images of the configured sizes.
    std::unique_ptr<BlendLayout> configured_;
    std::unique_ptr<BlendLayout> resized_;
};

} // namespace

std::unique_ptr<Module> makeCylindricalBlender()
{
    return std::make_unique<CylindricalBlender>();
}

} // namespace morvex

/*
 * Drives one library blender through construct, configure and compute, in that order, and returns
 * a library failure from a step as its LibraryProblem. configure keeps the blend table in blend_,
 * which compute then uses unless told to look it up anew.
 */
#include "development/blender_module.h"

std::optional<LibraryProblem> BlenderModule::construct()
{
    return guarded([&] { module_ = constructModule(KYVRA_BLENDER, "cylb"); });
}

std::optional<LibraryProblem> BlenderModule::configure(const StitchingValues& values, BlendCalibration& calibration)
{
    // The first failing call skips the rest, so a failure can leave the module with only some of
    // its values set.
    return guarded([&] {
        // The blend table is looked up before the parameters table, as the
        // blender has always been configured.
        blend_ = &blendInterface(module_);
        const KyvraParametersTable& parameters = parametersInterface(module_);
        auto set = [&](int id, int value) { checkStatus(parameters.setValuei(module_.get(), id, value)); };
        set(KYVRA_STITCHING_RADIUS, values.radius);
        set(KYVRA_STITCHING_ROTATION, values.rotation);
        set(KYVRA_STITCHING_SCALEWIDTH, values.scaleWidth);
        set(KYVRA_STITCHING_CROP, values.crop);
        checkStatus(blend_->configure(module_.get(), static_cast<int>(calibration.widths.size()),
                                      calibration.widths.data(), calibration.heights.data(),
                                      calibration.distortion.data(), calibration.intrinsics.data(),
                                      calibration.rotation.data(), calibration.translation.data()));
    });
}

std::optional<LibraryProblem> BlenderModule::compute(std::vector<_KyvraImage*>& images, bool lookUpTableAgain,
                                                     MadeImage& stitched)
{
    // Emptied first, so a failed call leaves no earlier panorama in the caller's hands.
    stitched = MadeImage();
    return guarded([&] {
        // Without a new lookup this dereferences blend_, so configure must have succeeded first.
        const KyvraBlendTable& blend = lookUpTableAgain ? blendInterface(module_) : *blend_;
        _KyvraImage* made = nullptr;
        checkStatus(blend.compute(module_.get(), images.data(), &made));
        if (made == nullptr)
            throwNothingDelivered("compute", "compute delivered no image");
        stitched = MadeImage(made);
    });
}

void BlenderModule::release()
{
    blend_ = nullptr;
    module_.reset();
}

/*
 * Turns raw sensor images into developed ones and a panorama by running them through library
 * modules kept until releaseModules. The modules are constructed first, then configured, and
 * configuring leaves two values behind that later steps read: whether the rig is colour, and the
 * blend stride. Each frame set then goes sensor by sensor through the filters, and the resulting
 * records themselves, not copies, are handed to the blender. Inside a step a failure travels as a
 * LibraryFailure exception, which guarded turns into the returned problem.
 */
#include "development/rig_development.h"

#include "development/blend_selection.h"
#include "development/channel_swap.h"
#include "image_bridge/image_bridge.h"

namespace {

[[noreturn]] void throwUnusable(const std::string& why)
{
    throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::UnusableImage, 0, {}, why}};
}

// The matrix view of a record that the library made.
cv::Mat viewOf(const ImageHolder& image)
{
    if (const std::optional<std::string> why = unviewableReason(*image))
        throwUnusable(*why);
    cv::Mat view;
    convertImage(image, view);
    return view;
}

// The colour swap needs three channels; a filter that delivers one leaves
// nothing to swap.
void requireColourImage(const cv::Mat& developed, int sensor)
{
    if (developed.channels() != 3)
        throwUnusable("The image filter delivered a " + std::to_string(developed.channels()) +
                      "-channel image for sensor " + std::to_string(sensor) +
                      " of a colour recording; a developed colour image needs 3 channels");
}

} // namespace

RigDevelopment::~RigDevelopment()
{
    releaseModules();
}

void RigDevelopment::releaseModules()
{
    blender_.release();
    imageFilter_.reset();
    debayerFilter_.reset();
}

std::optional<LibraryProblem> RigDevelopment::constructModules()
{
    return guarded([&] {
        debayerFilter_ = constructModule(KYVRA_DEBAYER_FILTER, "dbf");
        imageFilter_ = constructModule(KYVRA_IMAGE_FILTER, "imf");
        // The blender returns its problem instead of throwing, so it is thrown here to leave
        // through guarded as a failed filter does.
        if (std::optional<LibraryProblem> problem = blender_.construct())
            throw LibraryFailure{*problem};
    });
}

std::optional<LibraryProblem> RigDevelopment::configureImageFilter(const DeviceInfoHeader& header)
{
    // Any non-zero value counts as colour: a header color of 2 turns on debayering and the channel
    // swap here, while the library still gets the 2 to judge.
    colour_ = header.color != 0;
    return guarded([&] {
        const KyvraParametersTable& parameters = parametersInterface(imageFilter_);
        auto set = [&](int id, int value) { checkStatus(parameters.setValuei(imageFilter_.get(), id, value)); };
        set(KYVRA_COLOR, header.color);
        set(KYVRA_VALUE_16, header.value16);
        set(KYVRA_VALUE_17, header.value17);
        set(KYVRA_VALUE_18, header.value18);
        set(KYVRA_VALUE_19, header.value19);
        if (colour_) {
            set(KYVRA_VALUE_20, header.value20);
            set(KYVRA_VALUE_21, header.value21);
            set(KYVRA_VALUE_22, header.value22);
        }
    });
}

std::optional<LibraryProblem> RigDevelopment::configureBlender(const RigValues& values)
{
    const DeviceInfoHeader& header = values.header;
    const SensorCalibrationStores& calibration = values.calibration;
    blendStride_ = blendStride(header.model);
    const StitchingValues stitching{header.stitchingRadius, header.stitchingRotation, header.stitchingScaleWidth,
                                    header.stitchingCrop};
    BlendCalibration blended;
    // Entry i of every list belongs to the i-th chosen sensor. If sensors 0, 2 and 4 were chosen,
    // entry 1 of each list would be sensor 2's, so all six lists must grow together.
    for (int sensor : blendedSensors(blendStride_, header.sensorCount)) {
        blended.widths.push_back(calibration.widths[sensor]);
        blended.heights.push_back(calibration.heights[sensor]);
        blended.distortion.push_back(calibration.distortionRows[sensor]);
        blended.intrinsics.push_back(calibration.intrinsicsRows[sensor]);
        blended.rotation.push_back(calibration.rotationRows[sensor]);
        blended.translation.push_back(calibration.translationRows[sensor]);
    }
    return blender_.configure(stitching, blended);
}

std::optional<LibraryProblem> RigDevelopment::developSensor(int sensor, const cv::Mat& raw, DevelopedSensor& developed)
{
    developed = DevelopedSensor{};
    return guarded([&] {
        // One owner for the record and the matrix whose pixels it views:
        // the record never outlives them.
        struct RecordOverMatrix {
            ~RecordOverMatrix() { record.reset(); } // the record first, whatever the members' order
            cv::Mat pixels;
            std::shared_ptr<_KyvraImage> record;
        };
        // The braced temporary is copied into the shared owner and then destroyed; its destructor
        // drops only its own reference to the record, so the owner's stays.
        auto owner = std::make_shared<RecordOverMatrix>(RecordOverMatrix{raw, allocateRecord()});
        convertMatrix(owner->pixels, owner->record.get());
        // Shares the owner's count but points at the record, so whoever holds this handle keeps
        // the matrix too.
        developed.rawRecord = std::shared_ptr<_KyvraImage>(owner, owner->record.get());

        // For a rig without colour this stays a second handle to the raw record, and resetting it
        // below frees nothing.
        ImageHolder current = developed.rawRecord;
        if (colour_)
            current = filterWith(debayerFilter_, current);
        developed.record = filterWith(imageFilter_, current);
        current.reset(); // a debayered record is no longer needed

        cv::Mat image = viewOf(developed.record);
        if (colour_) {
            requireColourImage(image, sensor);
            // In place: the record shares these pixels, so the blender gets
            // the swapped channels too.
            swapFirstAndThirdChannels(image);
        }
        developed.image = image;
    });
}

std::optional<LibraryProblem> RigDevelopment::stitch(const std::vector<DevelopedSensor>& developed,
                                                     StitchedPanorama& panorama)
{
    panorama = StitchedPanorama{};
    // Plain pointers: the caller's sequence keeps the records alive.
    std::vector<_KyvraImage*> selected;
    // The stride is the one configureBlender stored, so the records follow the choice made for the
    // calibration. Positions index developed directly, which is why it needs every sensor's entry,
    // not just the blended ones.
    for (int position : strideSensors(blendStride_, static_cast<int>(developed.size())))
        selected.push_back(developed[static_cast<size_t>(position)].record.get());

    // The blend table is looked up anew for every frame set, as for every
    // other use of a module's table here.
    MadeImage stitched;
    if (std::optional<LibraryProblem> problem = blender_.compute(selected, true, stitched))
        return problem;
    // Ownership passes to panorama before the view is made, so a record that cannot be viewed is
    // still held there, with an empty image.
    panorama.record = std::move(stitched).share();
    return guarded([&] { panorama.image = viewOf(panorama.record); });
}

std::optional<LibraryProblem> developFrameSet(RigDevelopment& development, const std::vector<cv::Mat>& raws,
                                              bool withPanorama, FrameSetDevelopment& result)
{
    result.panorama.reset();
    result.sensors.assign(raws.size(), DevelopedSensor{});
    for (size_t sensor = 0; sensor < raws.size(); ++sensor) {
        if (std::optional<LibraryProblem> problem =
                development.developSensor(static_cast<int>(sensor), raws[sensor], result.sensors[sensor])) {
            // Drops the failed entry and the untouched ones after it: a failure at sensor 2 of 4
            // leaves entries 0 and 1.
            result.sensors.resize(sensor);
            return problem;
        }
    }
    if (!withPanorama)
        return std::nullopt;
    // Stitched into a local first, so that a failure, even one after the blender delivered, leaves
    // result.panorama empty.
    StitchedPanorama panorama;
    if (std::optional<LibraryProblem> problem = development.stitch(result.sensors, panorama))
        return problem;
    result.panorama = std::move(panorama);
    return std::nullopt;
}

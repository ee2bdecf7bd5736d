#include "offline_processor.h"

#include <cstdlib>
#include <iostream>

#include <opencv2/core/utility.hpp>

#include "blend_selection.h"
#include "development_stop.h"
#include "device_info_checks.h"
#include "input_file.h"
#include "recording_layout.h"

namespace {

KyvraModule constructModule(int kind, const char* className)
{
    KyvraModule module = nullptr;
    checkStatus(kyvraConstructModule(kind, className, &module));
    if (module == nullptr)
        reportMissingResult("kyvraConstructModule delivered no module");
    return module;
}

} // namespace

OfflineProcessor::OfflineProcessor()
{
    // All three modules exist before the first goes into its holder.
    KyvraModule debayerHandle = constructModule(KYVRA_DEBAYER_FILTER, "dbf");
    KyvraModule imageFilterHandle = constructModule(KYVRA_IMAGE_FILTER, "imf");
    KyvraModule blenderHandle = constructModule(KYVRA_BLENDER, "cylb");
    // A holder that cannot be made releases its handle through the deleter.
    debayerFilter = ModuleHolder(debayerHandle, kyvraReleaseModule);
    imageFilter = ModuleHolder(imageFilterHandle, kyvraReleaseModule);
    blender = ModuleHolder(blenderHandle, kyvraReleaseModule);

    loadDeviceInfo();
    // From here on this program keeps both processors busy itself: one
    // thread reads, one calls the library, one writes. OpenCV's pool (the
    // library's demosaicing and blending run on it) only added spinning and
    // hand-overs per frame set, so its loops run on the calling thread from
    // now; the set-up above (the blender's maps) still had the pool.
    cv::setNumThreads(1);
    // A frame set's images at most wait to be written; two frame sets of raw
    // frame files at most wait to be developed.
    output = std::make_unique<OrderedOutput>(static_cast<size_t>(deviceInfo.sensorCount) + 1);
    reader = std::make_unique<RawFrameReader>(deviceInfo.sensorCount, 2,
                                              cv::Size(deviceInfo.sensorWidth, deviceInfo.sensorHeight));
}

OfflineProcessor::~OfflineProcessor()
{
    // The blender goes first, the debayer filter last.
    blender.reset();
    imageFilter.reset();
    debayerFilter.reset();
}

void OfflineProcessor::loadDeviceInfo()
{
    const InputFile file = readInputFile(kDeviceInfoFileName, kMaxDeviceInfoBytes);
    if (file.state == InputFile::State::NotRegularFile || file.state == InputFile::State::TooLarge) {
        throw DevelopmentStop(std::string(kDeviceInfoFileName) + " cannot be a rig description: " +
                                  file.problem(kMaxDeviceInfoBytes),
                              kExitRejectedRecording);
    }
    if (!file.read()) {
        std::cerr << "failed to open device_info file" << std::endl;
        std::abort();
    }
    // The reader and the checks rig_info reports with: what stops or warns
    // here is what it calls damage.
    const CheckedDeviceInfo checked = readCheckedDeviceInfo(std::string(file.bytes.begin(), file.bytes.end()));
    deviceInfo = checked.header;
    // Before anything else of the file is judged.
    if (!isDevelopedModel(deviceInfo.model)) {
        std::cerr << kUnsupportedModelLine << std::endl;
        std::abort();
    }
    // Only what no library could take stops here: a sensor count no rig
    // has, a parameter line that is not whole, an image size that cannot be
    // held in memory, a calibration value that is not a number. Every value
    // the file gives goes to the modules as it stands, and what they refuse
    // they say themselves, with their status.
    if (checked.stop)
        throw DevelopmentStop(*checked.stop, kExitRejectedRecording);
    if (checked.warning)
        std::cerr << *checked.warning << std::endl;
    configureImageFilter();
    configureBlender(checked.calibration);
    // The calibration stores and the file go here; the blender kept copies.
}

void OfflineProcessor::configureImageFilter()
{
    // Colour and levels, the colour balance only for colour rigs.
    const KyvraParametersTable& parameters = parametersInterface(imageFilter);
    auto set = [&](int id, int value) { checkStatus(parameters.setValuei(imageFilter.get(), id, value)); };
    set(KYVRA_COLOR, deviceInfo.color);
    set(KYVRA_VALUE_16, deviceInfo.value16);
    set(KYVRA_VALUE_17, deviceInfo.value17);
    set(KYVRA_VALUE_18, deviceInfo.value18);
    set(KYVRA_VALUE_19, deviceInfo.value19);
    if (deviceInfo.color != 0) {
        set(KYVRA_VALUE_20, deviceInfo.value20);
        set(KYVRA_VALUE_21, deviceInfo.value21);
        set(KYVRA_VALUE_22, deviceInfo.value22);
    }
}

void OfflineProcessor::configureBlender(const SensorCalibrationStores& calibration)
{
    // The blend table is looked up before the parameters table, as the
    // blender has always been configured.
    const KyvraBlendTable& blend = blendInterface(blender);
    const KyvraParametersTable& parameters = parametersInterface(blender);
    auto set = [&](int id, int value) { checkStatus(parameters.setValuei(blender.get(), id, value)); };
    set(KYVRA_STITCHING_RADIUS, deviceInfo.stitchingRadius);
    set(KYVRA_STITCHING_ROTATION, deviceInfo.stitchingRotation);
    set(KYVRA_STITCHING_SCALEWIDTH, deviceInfo.stitchingScaleWidth);
    set(KYVRA_STITCHING_CROP, deviceInfo.stitchingCrop);

    std::vector<int> widths, heights;
    std::vector<double*> distortion, intrinsics, rotation, translation;
    for (int sensor : blendedSensors(blendStride(deviceInfo.model), deviceInfo.sensorCount)) {
        widths.push_back(calibration.widths[sensor]);
        heights.push_back(calibration.heights[sensor]);
        distortion.push_back(calibration.distortionRows[sensor]);
        intrinsics.push_back(calibration.intrinsicsRows[sensor]);
        rotation.push_back(calibration.rotationRows[sensor]);
        translation.push_back(calibration.translationRows[sensor]);
    }
    checkStatus(blend.configure(blender.get(), static_cast<int>(widths.size()), widths.data(), heights.data(),
                                distortion.data(), intrinsics.data(), rotation.data(), translation.data()));
}

#include "offline_processor.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "blend_selection.h"
#include "development_stop.h"
#include "recording_layout.h"

namespace {

// The rig models whose recordings this program knows how to develop.
bool isSupportedModel(const std::string& model)
{
    return model == "vorlin6kq2v418" || model == "vorlins6kq2v418";
}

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
    std::ifstream file(kDeviceInfoFileName);
    if (!file.is_open()) {
        std::cerr << "failed to open device_info file" << std::endl;
        std::abort();
    }

    DeviceInfoHeader header;
    readDeviceInfoHeader(file, header);
    model = header.model;
    secondId = header.secondId;
    color = header.color;
    sensorCount = header.sensorCount;
    sensorWidth = header.sensorWidth;
    sensorHeight = header.sensorHeight;
    value16 = header.value16;
    value17 = header.value17;
    value18 = header.value18;
    value19 = header.value19;
    value20 = header.value20;
    value21 = header.value21;
    value22 = header.value22;
    stitchingRadius = header.stitchingRadius;
    stitchingRotation = header.stitchingRotation;
    stitchingScaleWidth = header.stitchingScaleWidth;
    stitchingCrop = header.stitchingCrop;

    if (!isSupportedModel(model)) {
        std::cerr << "This example only works with vorlin6kq2v418 or vorlins6kq2v418" << std::endl;
        std::abort();
    }
    // With no sensor there is no raw frame file to miss, so the run would
    // never end; more than ten cannot be described by the device's value ids.
    if (sensorCount < 1 || sensorCount > KYVRA_MAX_SENSORS) {
        throw DevelopmentStop("device_info gives a sensor count of " + std::to_string(sensorCount) +
                                  "; a rig has 1 to " + std::to_string(KYVRA_MAX_SENSORS) + " sensors",
                              kExitRejectedRecording);
    }

    SensorCalibrationStores calibration;
    readSensorCalibration(file, sensorCount, sensorWidth, sensorHeight, calibration);
    if (!calibration.complete) {
        std::cerr << "device_info ends before the calibration of all " << sensorCount
                  << " sensors; the missing values are 0" << std::endl;
    }

    // Image filter: colour and levels, the colour balance only for colour rigs.
    {
        const KyvraParametersTable& parameters = parametersInterface(imageFilter);
        checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_COLOR, color));
        checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_16, value16));
        checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_17, value17));
        checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_18, value18));
        checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_19, value19));
        if (color != 0) {
            checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_20, value20));
            checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_21, value21));
            checkStatus(parameters.setValuei(imageFilter.get(), KYVRA_VALUE_22, value22));
        }
    }

    // Blender: stitching parameters, then the size and calibration of exactly
    // the sensors whose images blendImages will hand over.
    const KyvraBlendTable& blend = blendInterface(blender);
    const KyvraParametersTable& parameters = parametersInterface(blender);
    checkStatus(parameters.setValuei(blender.get(), KYVRA_STITCHING_RADIUS, stitchingRadius));
    checkStatus(parameters.setValuei(blender.get(), KYVRA_STITCHING_ROTATION, stitchingRotation));
    checkStatus(parameters.setValuei(blender.get(), KYVRA_STITCHING_SCALEWIDTH, stitchingScaleWidth));
    checkStatus(parameters.setValuei(blender.get(), KYVRA_STITCHING_CROP, stitchingCrop));

    std::vector<int> widths, heights;
    std::vector<double*> distortion, intrinsics, rotation, translation;
    for (int sensor : blendedSensors(blendStride(model), sensorCount)) {
        widths.push_back(calibration.widths[sensor]);
        heights.push_back(calibration.heights[sensor]);
        distortion.push_back(calibration.distortionRows[sensor]);
        intrinsics.push_back(calibration.intrinsicsRows[sensor]);
        rotation.push_back(calibration.rotationRows[sensor]);
        translation.push_back(calibration.translationRows[sensor]);
    }
    checkStatus(blend.configure(blender.get(), static_cast<int>(widths.size()), widths.data(), heights.data(),
                                distortion.data(), intrinsics.data(), rotation.data(), translation.data()));
    // The calibration stores and the file go here; the blender kept copies.
}

#include "offline_processor.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <opencv2/core/utility.hpp>

#include "blend_selection.h"
#include "development_stop.h"
#include "device_info_limits.h"
#include "input_file.h"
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

// device_info is a few kilobytes even for ten sensors; a read stops here, so
// that a name pointing at something endless fails at once.
constexpr size_t kMaxDeviceInfoBytes = 1 << 20;

// Tokens before the sensor count: model, second identification, colour.
constexpr int kSensorCountToken = 3;

constexpr int kRealsPerSensor =
    KYVRA_DISTORTION_COUNT + KYVRA_INTRINSICS_COUNT + KYVRA_ROTATION_COUNT + KYVRA_TRANSLATION_COUNT;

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
    std::istringstream text(std::string(file.bytes.begin(), file.bytes.end()));
    readDeviceInfoHeader(text, deviceInfo);
    // Before any sensor block is read.
    checkDeviceInfo();
    SensorCalibrationStores calibration;
    readSensorCalibration(text, deviceInfo.sensorCount, deviceInfo.sensorWidth, deviceInfo.sensorHeight,
                          calibration);
    if (std::optional<std::string> nonFinite = nonFiniteCalibration(calibration))
        throw DevelopmentStop(*nonFinite, kExitRejectedRecording);
    reportIncompleteDeviceInfo(calibration);
    configureImageFilter();
    configureBlender(calibration);
    // The calibration stores and the file go here; the blender kept copies.
}

void OfflineProcessor::checkDeviceInfo() const
{
    if (!isSupportedModel(deviceInfo.model)) {
        std::cerr << "This example only works with vorlin6kq2v418 or vorlins6kq2v418" << std::endl;
        std::abort();
    }
    // With no sensor there is no raw frame file to miss, so the run would
    // never end; more than ten cannot be described by the device's value ids.
    const int count = deviceInfo.sensorCount;
    if (count >= 1 && count <= KYVRA_MAX_SENSORS) {
        // Only what no library could take stops here: a parameter line that
        // is not whole, or an image size that cannot be held in memory.
        // Every value the file gives goes to the modules as it stands, and
        // what they refuse they say themselves, with their status.
        if (std::optional<std::string> unusable = unusableParameter(deviceInfo))
            throw DevelopmentStop(*unusable, kExitRejectedRecording);
        return;
    }
    const std::string rigRange = "; a rig has 1 to " + std::to_string(KYVRA_MAX_SENSORS) + " sensors";
    if (deviceInfo.tokensRead > kSensorCountToken)
        throw DevelopmentStop("device_info gives a sensor count of " + std::to_string(count) + rigRange,
                              kExitRejectedRecording);
    // The count itself was never read: say what stands there, not a 0 the
    // file does not hold.
    const std::string& token = deviceInfo.unreadableToken;
    if (token.empty())
        throw DevelopmentStop("device_info ends before its sensor count", kExitRejectedRecording);
    if (deviceInfo.tokensRead == kSensorCountToken)
        throw DevelopmentStop("device_info gives a sensor count of " + shownToken(token) + rigRange,
                              kExitRejectedRecording);
    throw DevelopmentStop("device_info holds " + shownToken(token) +
                              " where an integer belongs, before its sensor count",
                          kExitRejectedRecording);
}

void OfflineProcessor::reportIncompleteDeviceInfo(const SensorCalibrationStores& calibration) const
{
    // The parameter line is whole by now (checkDeviceInfo).
    if (calibration.complete)
        return;
    if (calibration.unreadableToken.empty()) {
        std::cerr << "device_info ends before the calibration of all " << deviceInfo.sensorCount
                  << " sensors; the missing values are 0" << std::endl;
        return;
    }
    std::cerr << "device_info holds " << shownToken(calibration.unreadableToken) << " in the calibration of sensor "
              << calibration.realsRead / kRealsPerSensor << " where a number belongs; it and every value after it are 0"
              << std::endl;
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

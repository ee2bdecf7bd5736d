// The per-frame half of OfflineProcessor: develop every sensor's raw frame
// file of one frame set, then stitch the developed images.
#include <cstdlib>
#include <iostream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "blend_selection.h"
#include "development_stop.h"
#include "image_bridge.h"
#include "image_decoder.h"
#include "image_file_writer.h"
#include "input_file.h"
#include "offline_processor.h"
#include "recording_layout.h"

namespace {

// A developed or stitched image that does not reach the disk ends the run:
// the recording would otherwise look developed while it is not.
void writeOrStop(ImageFileWriter& writer, const std::string& name, const cv::Mat& image)
{
    if (!writer.write(name, image))
        throw DevelopmentStop("Failed to write image " + name, kExitWriteFailed);
}

// The colour swap needs three channels; a filter that delivers one leaves
// nothing to swap, and OpenCV would raise an error the program cannot
// recover from.
void requireColourImage(const cv::Mat& developed, int sensor)
{
    if (developed.channels() != 3) {
        std::cerr << "The image filter delivered a " << developed.channels() << "-channel image for sensor "
                  << sensor << " of a colour recording; a developed colour image needs 3 channels" << std::endl;
        std::abort();
    }
}

} // namespace

bool OfflineProcessor::processFrame()
{
    ++frameNumber;
    std::cerr << "Processing frame " << frameNumber << std::endl;

    // Declared so that they go in the order developed images, raw records,
    // raw matrices: no record outlives the pixels it views.
    std::vector<cv::Mat> rawMatrices(deviceInfo.sensorCount);
    std::vector<std::shared_ptr<_KyvraImage>> rawRecords(deviceInfo.sensorCount);
    std::vector<ImageHolder> developedImages(deviceInfo.sensorCount);

    for (int sensor = 0; sensor < deviceInfo.sensorCount; ++sensor) {
        const std::string rawName = rawFrameFileName(frameNumber, sensor);
        std::cerr << "Reading " << rawName << std::endl;
        rawMatrices[sensor] = readRawFrame(rawName);
        if (rawMatrices[sensor].empty())
            return false; // the first incomplete frame set ends the recording

        rawRecords[sensor] = allocateRecord();
        convertMatrix(rawMatrices[sensor], rawRecords[sensor].get());

        ImageHolder current = rawRecords[sensor];
        if (deviceInfo.color != 0)
            current = filterWith(debayerFilter, current);
        developedImages[sensor] = filterWith(imageFilter, current);
        current.reset(); // a debayered record is no longer needed

        const std::string developedName = developedImageFileName(frameNumber, sensor);
        std::cerr << "Writing " << developedName << std::endl;
        cv::Mat developed;
        convertImage(developedImages[sensor], developed);
        if (deviceInfo.color != 0) {
            requireColourImage(developed, sensor);
            // In place: the record shares these pixels, so the blender gets
            // the swapped channels too.
            cv::cvtColor(developed, developed, cv::COLOR_BGR2RGB);
        }
        writeOrStop(imageWriter, developedName, developed);
    }

    const std::string stitchedName = stitchedImageFileName(frameNumber);
    std::cerr << "Writing " << stitchedName << std::endl;
    ImageHolder stitched = blendImages(developedImages);
    cv::Mat panorama;
    convertImage(stitched, panorama);
    writeOrStop(imageWriter, stitchedName, panorama);
    ++developedFrameSets;
    return true;
}

cv::Mat OfflineProcessor::readRawFrame(const std::string& name) const
{
    const InputFile file = readInputFile(name);
    if (file.state == InputFile::State::Missing)
        return cv::Mat();
    // A file that is there but cannot be used is damage, not the end of the
    // recording: going on past it, or stopping silently, would hide it.
    if (!file.read())
        throw DevelopmentStop("Damaged raw frame file " + name + ": " + file.problem(0), kExitDamagedRecording);
    cv::Mat raw = decodeImage(file.bytes, cv::IMREAD_GRAYSCALE);
    if (raw.empty())
        throw DevelopmentStop("Damaged raw frame file " + name + ": it is not a whole image", kExitDamagedRecording);
    return raw;
}

ImageHolder OfflineProcessor::blendImages(const std::vector<ImageHolder>& images)
{
    // Plain pointers: the caller's sequence keeps the records alive.
    std::vector<_KyvraImage*> selected;
    for (int position : strideSensors(blendStride(deviceInfo.model), static_cast<int>(images.size())))
        selected.push_back(images[position].get());

    const KyvraBlendTable& blend = blendInterface(blender);
    _KyvraImage* stitched = nullptr;
    checkStatus(blend.compute(blender.get(), selected.data(), &stitched));
    if (stitched == nullptr)
        reportMissingResult("compute delivered no image");
    return ImageHolder(stitched, kyvraFreeImage);
}

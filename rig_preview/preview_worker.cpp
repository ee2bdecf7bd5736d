#include "preview_worker.h"

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "kyvra.h"
#include "preview_pictures.h"
#include "base/stop_request.h"

namespace {

// How long the worker waits for a viewer or a frame set before it looks at
// the figures and at its own end again.
constexpr std::chrono::milliseconds kWait{100};

// With no viewer, how often the newest frame set is asked for, so that a
// viewer who comes during a stall still gets a picture.
constexpr std::chrono::seconds kKeepNewest{1};

// The least time from one picture's development to the next: at most ten
// pictures a second, whatever the capture's rate, so that the preview
// takes no more of the memory bandwidth the capture shares with it than a
// viewer needs.
constexpr std::chrono::milliseconds kPictureInterval{100};

// Said when nothing of the rig can be developed, before why.
constexpr const char* kNoPreview = "the preview cannot develop this rig: ";

std::atomic<uint64_t> memoryBoundMb{0};

bool outOfMemory(const LibraryProblem& problem)
{
    return (problem.kind == LibraryProblem::Kind::Status && problem.status == KYVRA_OUT_OF_MEMORY) ||
           problem.kind == LibraryProblem::Kind::NoRecordMemory;
}

std::string describeForPreview(const LibraryProblem& problem)
{
    return previewProblemLine(describe(problem), outOfMemory(problem));
}

} // namespace

void setPreviewMemoryBound(uint64_t megabytes)
{
    memoryBoundMb = megabytes;
}

std::string previewProblemLine(const std::string& why, bool outOfMemory)
{
    const uint64_t bound = memoryBoundMb;
    if (!outOfMemory || bound == 0)
        return why;
    return "it needs more memory than the preview's bound of " + std::to_string(bound) +
           " MB (RIG_PREVIEW_MB): " + why;
}

PreviewWorker::PreviewWorker(PreviewExchange& exchange, PreviewIntake& intake, RigValues values,
                             std::optional<std::string> refusal)
    : exchange_(exchange), intake_(intake), values_(std::move(values)), refusal_(std::move(refusal))
{
    thread_ = threadWithoutStopSignals([this] { run(); });
}

PreviewWorker::~PreviewWorker()
{
    stopping_ = true;
    thread_.join();
}

void PreviewWorker::run()
{
    // A frame set is kept from the start, while the modules are set up (for
    // seconds on a slow machine), for a viewer who comes during a stall.
    if (!refusal_) {
        intake_.want(true);
        askedAt_ = std::chrono::steady_clock::now();
    }
    try {
        if (refusal_)
            giveUp(*refusal_);
        else
            setUp();
    } catch (const std::bad_alloc&) {
        giveUp(previewProblemLine("out of memory while setting up", true));
    } catch (const std::exception& error) {
        giveUp(error.what());
    }

    while (!stopping_) {
        carryFigures();
        if (!development_) {
            intake_.want(false);
            exchange_.waitUntilWanted(kWait);
            std::this_thread::sleep_for(kWait);
            continue;
        }
        if (exchange_.paused()) {
            intake_.want(false);
            std::this_thread::sleep_for(kWait);
            continue;
        }
        if (exchange_.viewers() == 0) {
            // Nothing is developed; about once a second the newest frame
            // set is asked for, and kept in the channel.
            const auto now = std::chrono::steady_clock::now();
            if (now - askedAt_ >= kKeepNewest) {
                askedAt_ = now;
                intake_.want(true);
            }
            exchange_.waitUntilWanted(kWait);
            continue;
        }
        const auto sinceLast = std::chrono::steady_clock::now() - developedAt_;
        if (sinceLast < kPictureInterval) {
            std::this_thread::sleep_for(kPictureInterval - sinceLast);
            continue;
        }
        if (intake_.newest() > developed_) {
            developedAt_ = std::chrono::steady_clock::now();
            developNewest();
            continue;
        }
        intake_.want(true);
        intake_.waitForNewer(developed_, kWait);
    }
    intake_.want(false);
}

void PreviewWorker::carryFigures()
{
    bool paused = false;
    if (const std::optional<CaptureFigures> figures = intake_.figures(paused)) {
        exchange_.publishFigures(*figures);
        if (paused != exchange_.paused())
            exchange_.setPaused(paused);
    }
}

void PreviewWorker::developNewest()
{
    std::optional<PreviewIntake::FrameSet> frameSet = intake_.takeNewest();
    if (!frameSet)
        return;
    developed_ = frameSet->handedOver;
    try {
        developAndPublish(*frameSet);
    } catch (const std::bad_alloc&) {
        // This frame set is not shown; the next may fit.
        exchange_.setBlenderRefusal(kNoPreview + previewProblemLine("out of memory while developing", true));
        failedLast_ = true;
    } catch (const cv::Exception& error) {
        if (error.code == cv::Error::StsNoMem) {
            exchange_.setBlenderRefusal(kNoPreview + previewProblemLine("out of memory while developing", true));
            failedLast_ = true;
        }
    }
    intake_.release();
}

void PreviewWorker::setUp()
{
    if (const std::optional<RigValuesRefusal> refusal = checkRigValues(values_)) {
        giveUp(refusal->line);
        return;
    }
    auto development = std::make_unique<RigDevelopment>();
    std::optional<LibraryProblem> problem = development->constructModules();
    if (!problem)
        problem = development->configureImageFilter(values_.header);
    if (problem) {
        giveUp(describeForPreview(*problem));
        return;
    }
    development_ = std::move(development);
    // Refused: the sensors are still shown, and the exchange says why there
    // is no panorama.
    problem = development_->configureBlender(values_);
    blenderConfigured_ = !problem;
    if (problem)
        exchange_.setBlenderRefusal(describeForPreview(*problem));
}

void PreviewWorker::giveUp(const std::string& why)
{
    development_.reset();
    exchange_.setBlenderRefusal(kNoPreview + why);
}

void PreviewWorker::developAndPublish(const PreviewIntake::FrameSet& frameSet)
{
    // Views of the slot's memory, which the development only reads.
    std::vector<cv::Mat> raws;
    raws.reserve(frameSet.images.size());
    for (const RawImageView& image : frameSet.images)
        raws.emplace_back(image.rows, image.cols, CV_8UC1, const_cast<unsigned char*>(image.data), image.step);
    FrameSetDevelopment developed;
    const std::optional<LibraryProblem> problem = developFrameSet(*development_, raws, blenderConfigured_, developed);
    if (problem && developed.sensors.size() < raws.size()) {
        // A sensor the library did not develop: this frame set is not
        // shown, and the exchange says why until one is.
        exchange_.setBlenderRefusal(kNoPreview + describeForPreview(*problem));
        failedLast_ = true;
        return;
    }
    auto picture = std::make_shared<PreviewPicture>();
    picture->frameSet = frameSet.frameSet;
    picture->readAt = frameSet.readAt;
    if (developed.panorama) {
        picture->panorama = encodePreviewImage(panoramaForPreview(developed.panorama->image));
    } else if (problem) {
        // The blender refused this frame set: the sensors are shown.
        exchange_.setBlenderRefusal(describeForPreview(*problem));
        failedLast_ = true;
    }
    if (!problem && failedLast_) {
        failedLast_ = false;
        exchange_.setBlenderRefusal(std::nullopt);
    }
    picture->sensors.reserve(developed.sensors.size());
    for (const DevelopedSensor& sensor : developed.sensors) {
        std::optional<PreviewImage> image = encodePreviewImage(sensor.image);
        picture->sensors.push_back(image ? std::move(*image) : PreviewImage{});
    }
    exchange_.publishPicture(std::move(picture));
}

#include "preview_worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "preview_pictures.h"
#include "base/stop_request.h"

namespace {

// How long the worker waits for a viewer or a frame set before it looks at
// the queue's state and at its own end again.
constexpr std::chrono::milliseconds kWait{100};

// Said when nothing of the rig can be developed, before why.
constexpr const char* kNoPreview = "the preview cannot develop this rig: ";

} // namespace

bool lowerThisThreadsPriority()
{
    // The nice value is the thread's own on Linux: setpriority with the
    // thread's id lowers it alone. Raising one's own nice value needs no
    // privilege.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, thread, kPreviewNice) == 0;
}

PreviewWorker::PreviewWorker(PreviewExchange& exchange, RigValues values)
    : exchange_(exchange), values_(std::move(values)),
      offer_(values_.header.sensorCount, cv::Size(values_.header.sensorWidth, values_.header.sensorHeight))
{
    thread_ = threadWithoutStopSignals([this] { run(); });
}

PreviewWorker::~PreviewWorker()
{
    stopping_ = true;
    offer_.close();
    thread_.join();
}

void PreviewWorker::run()
{
    // Before anything else, the set-up too: the writers come first.
    lowerThisThreadsPriority();
    try {
        setUp();
    } catch (const std::exception& error) {
        giveUp(error.what());
    }

    bool paused = false;
    while (!stopping_) {
        const bool overHalf = offer_.queueOverHalf();
        if (overHalf != paused) {
            paused = overHalf;
            exchange_.setPaused(paused);
        }
        if (!development_) {
            offer_.withdraw();
            std::this_thread::sleep_for(kWait);
            continue;
        }
        // With no viewer, no frame set is taken: nothing is developed.
        if (!exchange_.waitUntilWanted(kWait)) {
            offer_.withdraw();
            continue;
        }
        offer_.askForOne();
        if (!offer_.waitForOne(kWait))
            continue;
        try {
            developAndPublish(offer_.taken());
        } catch (const std::bad_alloc&) {
            // This frame set is not shown; the next may fit.
        } catch (const cv::Exception&) {
        }
        offer_.withdraw();
    }
    offer_.withdraw();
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
        giveUp(describe(*problem));
        return;
    }
    development_ = std::move(development);
    // Refused: the sensors are still shown, and the exchange says why there
    // is no panorama.
    problem = development_->configureBlender(values_);
    blenderConfigured_ = !problem;
    if (problem)
        exchange_.setBlenderRefusal(describe(*problem));
}

void PreviewWorker::giveUp(const std::string& why)
{
    development_.reset();
    exchange_.setBlenderRefusal(kNoPreview + why);
}

void PreviewWorker::developAndPublish(const PreviewOffer::FrameSet& frameSet)
{
    FrameSetDevelopment developed;
    const std::optional<LibraryProblem> problem =
        developFrameSet(*development_, frameSet.images, blenderConfigured_, developed);
    if (problem && developed.sensors.size() < frameSet.images.size()) {
        // A sensor the library did not develop: this frame set is not
        // shown, and the exchange says why until one is.
        exchange_.setBlenderRefusal(kNoPreview + describe(*problem));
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
        exchange_.setBlenderRefusal(describe(*problem));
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

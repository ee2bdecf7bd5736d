// The preview's worker: a thread of the preview's process that develops the
// newest frame set the capture handed over, the way rig_develop develops a
// recording, encodes the panorama and every sensor's developed image as
// JPEG and publishes them to the exchange the viewers' server reads; and
// that carries the capture's figures over to the exchange, at most ten
// pictures a second. It develops only
// while a viewer wants pictures: with none, it only asks the capture for a
// frame set about once a second, so that the newest one stays in the
// channel for a viewer who comes while the device delivers nothing. While
// the capture holds it back for the writers, it takes nothing and the
// exchange says it is paused. When the library refuses the blender, the
// exchange says why and the sensors are still shown.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "preview/preview_channel.h"
#include "preview/preview_exchange.h"
#include "development/rig_development.h"
#include "development/rig_values.h"

class PreviewWorker {
public:
    // Starts the thread, which first sets up the development (the library's
    // modules, configured from `values`), unless `refusal` says why there is
    // none: the figures are then still carried over. Throws
    // std::system_error when the thread cannot be started.
    PreviewWorker(PreviewExchange& exchange, PreviewIntake& intake, RigValues values,
                  std::optional<std::string> refusal = std::nullopt);
    // Stops the thread once the frame set in its hands is done, and joins it.
    ~PreviewWorker();
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

private:
    void run();
    void setUp();
    void carryFigures();
    // Develops the newest frame set and publishes its picture.
    void developNewest();
    void developAndPublish(const PreviewIntake::FrameSet& frameSet);
    // Tells the exchange why nothing can be developed at all; the worker
    // then only carries the figures over.
    void giveUp(const std::string& why);

    PreviewExchange& exchange_;
    PreviewIntake& intake_;
    const RigValues values_;
    std::optional<std::string> refusal_;
    std::unique_ptr<RigDevelopment> development_; // empty when nothing can be developed
    bool blenderConfigured_ = false;
    // The latest frame set met a problem the exchange still shows; cleared
    // once one is developed whole.
    bool failedLast_ = false;
    uint64_t developed_ = 0; // the hand-over developed last
    std::chrono::steady_clock::time_point askedAt_{};
    std::chrono::steady_clock::time_point developedAt_{}; // of the latest picture
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Why a library problem of the preview's set-up or development is what it
// is: running out of memory, said with the preview's bound when one is set.
std::string previewProblemLine(const std::string& why, bool outOfMemory);
// The preview's memory bound as the process set it, for that line (0: none).
void setPreviewMemoryBound(uint64_t megabytes);

// The preview worker of rig_capture: a thread of its own, at a low
// priority (kPreviewNice), that develops the newest frame set the capture loop offers the
// way rig_develop develops a recording, encodes the panorama and every
// sensor's developed image as JPEG and publishes them to the preview's
// exchange. It works only while a viewer wants pictures and the writers are
// not behind: with no viewer, nothing is developed or encoded; while the
// writing queue is more than half full, it takes nothing and the exchange
// says it is paused. When the library refuses the blender, the exchange says
// why and the sensors are still shown; the recording goes on whatever the
// preview meets.
//
// Use: make the worker with the exchange and the rig's values (as written
// to device_info), hand offer() to the capture loop, and let the worker go
// once the loop has returned.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "preview/preview_exchange.h"
#include "preview_offer.h"
#include "development/rig_development.h"
#include "development/rig_values.h"

class PreviewWorker {
public:
    // Starts the thread, which first sets up the development (the library's
    // modules, configured from `values`). Throws std::system_error when the
    // thread cannot be started.
    PreviewWorker(PreviewExchange& exchange, RigValues values);
    // Stops the thread once the frame set in its hands is done, and joins it.
    ~PreviewWorker();
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Where the capture loop offers its frame sets.
    PreviewOffer& offer() { return offer_; }

private:
    void run();
    void setUp();
    // Develops the frame set in the slot and publishes its picture.
    void developAndPublish(const PreviewOffer::FrameSet& frameSet);
    // Tells the exchange why nothing can be developed at all; the worker
    // then only waits for its end.
    void giveUp(const std::string& why);

    PreviewExchange& exchange_;
    const RigValues values_;
    PreviewOffer offer_;
    std::unique_ptr<RigDevelopment> development_; // empty when nothing can be developed
    bool blenderConfigured_ = false;
    // The latest frame set met a problem the exchange still shows; cleared
    // once one is developed whole.
    bool failedLast_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The preview's nice value. A library may do a caller's work on the
// caller's thread alone when it runs at a lowered priority, and then the
// preview's whole development runs at this value: at 10, a thread of the
// capture's that shares a processor with it gets about nine tenths of it,
// while on a machine with a busy process on every processor the preview
// still shows a picture within seconds. (At 19, the lowest, it showed none
// in 200 s there.)
constexpr int kPreviewNice = 10;

// Lowers the calling thread (only it) to kPreviewNice, which needs no
// privilege; false when the system refused.
bool lowerThisThreadsPriority();

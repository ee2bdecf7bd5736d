// The live preview's side of the capture: every frame set read is offered
// to the preview worker (taken only when it is free for one, and copied
// then), and the capture's figures as of that frame set are published for
// the viewers, down to the time left until the disk is full.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "capture_rate.h"
#include "frame_set_sink.h"
#include "preview/preview_exchange.h"
#include "preview_worker.h"
#include "development/rig_values.h"

class PreviewSink : public FrameSetSink {
public:
    // Starts the preview worker, which develops from `values` and publishes
    // to `exchange`. Throws std::system_error when its thread cannot start.
    PreviewSink(PreviewExchange& exchange, RigValues values);
    // Stops the worker once the frame set in its hands is done.
    ~PreviewSink() override;
    PreviewSink(const PreviewSink&) = delete;
    PreviewSink& operator=(const PreviewSink&) = delete;

    void take(const CapturedFrameSet& frameSet) override;

private:
    void publishFigures(const CapturedFrameSet& frameSet);

    PreviewExchange& exchange_;
    std::unique_ptr<PreviewWorker> worker_;
    CaptureRate rate_;
    std::vector<cv::Mat> views_; // of the frame set offered, reused
};

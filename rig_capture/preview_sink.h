// The live preview's side of the capture: every frame set read is offered
// to the preview's process over the shared channel (taken only when it asked
// for one, and copied then), and the capture's figures as of that frame set
// are published there, down to the time left until the disk is full.
#pragma once

#include <vector>

#include "capture_rate.h"
#include "frame_set_sink.h"
#include "preview/preview_channel.h"

class PreviewSink : public FrameSetSink {
public:
    explicit PreviewSink(PreviewFeed& feed);
    PreviewSink(const PreviewSink&) = delete;
    PreviewSink& operator=(const PreviewSink&) = delete;

    void take(const CapturedFrameSet& frameSet) override;

private:
    void publishFigures(const CapturedFrameSet& frameSet, bool paused);

    PreviewFeed& feed_;
    CaptureRate rate_;
    std::vector<RawImageView> views_; // of the frame set offered, reused
};

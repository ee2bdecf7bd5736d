#include "preview_sink.h"

PreviewSink::PreviewSink(PreviewExchange& exchange, RigValues values)
    : exchange_(exchange), worker_(std::make_unique<PreviewWorker>(exchange, std::move(values)))
{
}

PreviewSink::~PreviewSink() = default;

void PreviewSink::take(const CapturedFrameSet& frameSet)
{
    views_.clear();
    for (const OwnedImage& image : frameSet.images)
        views_.push_back(image.image);
    // Taken only when the preview is free for one, and then copied: the
    // buffers go on to the writers as they are. Judged by the queue as the
    // frame set found it.
    worker_->offer().offer(static_cast<uint64_t>(frameSet.number), frameSet.readAt, views_,
                           frameSet.queue.bytesBefore, frameSet.queue.boundBytes);
    views_.clear();
    publishFigures(frameSet);
}

void PreviewSink::publishFigures(const CapturedFrameSet& frameSet)
{
    rate_.frameSetRead(CaptureRate::Clock::now());
    CaptureFigures figures;
    figures.frameSets = static_cast<uint64_t>(frameSet.number);
    figures.missed = frameSet.missedTotal.value_or(0);
    if (frameSet.lastGap)
        figures.lastGap = MissedRun{frameSet.lastGap->first, frameSet.lastGap->count};
    figures.rateFps = rate_.fps();
    figures.queueBytes = frameSet.queue.bytesAfter;
    figures.queueBoundBytes = frameSet.queue.boundBytes;
    figures.diskFreeBytes = frameSet.queue.diskFreeBytes;
    figures.minFreeBytes = frameSet.queue.minFreeBytes;
    figures.bytesBeforeMinFree = frameSet.queue.bytesBeforeMinFree;
    if (figures.diskFreeBytes && figures.rateFps && *figures.rateFps > 0 && frameSet.bytes > 0)
        figures.secondsLeft = static_cast<double>(*figures.diskFreeBytes) /
                              (*figures.rateFps * static_cast<double>(frameSet.bytes));
    exchange_.publishFigures(figures);
}

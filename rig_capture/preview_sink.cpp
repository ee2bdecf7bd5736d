#include "preview_sink.h"

PreviewSink::PreviewSink(PreviewFeed& feed) : feed_(feed) {}

void PreviewSink::take(const CapturedFrameSet& frameSet)
{
    // More than half of the queue's bound, judged by the queue with this
    // frame set in it, the figure /state shows (bytes * 2 > bound, without
    // overflow for any bound): the writers come first, and the preview is
    // told it is paused.
    const bool overHalf = frameSet.queue.bytesAfter > frameSet.queue.boundBytes / 2;
    if (!overHalf) {
        views_.clear();
        for (const OwnedImage& image : frameSet.images) {
            const cv::Mat& raw = image.image;
            views_.push_back(RawImageView{raw.data, raw.rows, raw.cols, raw.step[0]});
        }
        // Copied only when the preview is free for one: the buffers go on to
        // the writers as they are.
        feed_.offer(static_cast<uint64_t>(frameSet.number), frameSet.readAt, views_);
        views_.clear();
    }
    publishFigures(frameSet, overHalf);
}

void PreviewSink::publishFigures(const CapturedFrameSet& frameSet, bool paused)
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
    feed_.publishFigures(figures, paused);
}

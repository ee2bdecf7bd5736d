// The channel between a capture and its preview's process, over memory the
// two share: the capture hands over the newest complete frame set and its
// figures, the preview takes them. Two pieces of memory: the control word,
// which both sides write, and the data (the rig's description, the figures
// and two frame-set slots), which only the capture writes and the preview
// may map to read only.
//
// The capture never waits here: it copies a frame set into a slot only when
// the preview has asked for one and a slot is free of the preview's reading,
// and otherwise declines at once; its figures go into a block the preview
// reads again when it met them half-written. The newest frame set stays in
// its slot until a newer one is whole in the other, so the preview can still
// develop it after the capture has stopped delivering (a stalled device).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview_exchange.h"

struct PreviewControlWord;

// One raw image: rows of cols bytes, each `step` bytes after the last.
struct RawImageView {
    const unsigned char* data = nullptr;
    int rows = 0;
    int cols = 0;
    size_t step = 0;
};

struct PreviewChannelShape {
    int sensorCount = 0;
    uint64_t imageBytes = 0; // the most one raw image of a slot may take
    size_t rigTextBytes = 0; // device_info's text
};

// The bytes of the control memory, and of the data memory for `shape`.
constexpr size_t kPreviewControlBytes = 4096;
size_t previewDataBytes(const PreviewChannelShape& shape);

// The capture's side.
class PreviewFeed {
public:
    // Lays out `data` (previewDataBytes(shape) bytes, zero-filled) with the
    // rig's description.
    PreviewFeed(void* control, void* data, const PreviewChannelShape& shape, const std::string& rigText);
    PreviewFeed(const PreviewFeed&) = delete;
    PreviewFeed& operator=(const PreviewFeed&) = delete;

    // Right after a complete frame set is read: true when the preview asked
    // for one, a slot was free and every image fitted; the images are then
    // copied. Never waits.
    bool offer(uint64_t frameSet, std::chrono::steady_clock::time_point readAt,
               const std::vector<RawImageView>& images);
    void publishFigures(const CaptureFigures& figures, bool paused);
    // The preview's process has ended: what it asked for or held is let go,
    // so that the next one starts afresh.
    void previewGone();

private:
    struct PreviewControlWord* control_;
    unsigned char* data_;
    PreviewChannelShape shape_;
};

// The preview's side.
class PreviewIntake {
public:
    // Over the memory the capture laid out (`dataBytes` of it mapped);
    // throws std::runtime_error when it is not such memory.
    PreviewIntake(void* control, const void* data, size_t dataBytes);
    PreviewIntake(const PreviewIntake&) = delete;
    PreviewIntake& operator=(const PreviewIntake&) = delete;

    int sensorCount() const { return shape_.sensorCount; }
    std::string rigText() const;
    // The capture's latest figures (none before its first), and whether the
    // capture holds the preview back for its writers.
    std::optional<CaptureFigures> figures(bool& paused) const;

    // Asks the capture for its next frame set (true), or no longer (false).
    void want(bool wanted);
    // The number of the newest frame set handed over so far (0: none yet);
    // it grows by one with every frame set handed over.
    uint64_t newest() const;
    // Waits until one newer than `seen` is handed over, or the time-out.
    void waitForNewer(uint64_t seen, std::chrono::milliseconds timeout) const;

    struct FrameSet {
        uint64_t handedOver = 0; // as newest() counts
        uint64_t frameSet = 0;   // its frame number
        std::chrono::steady_clock::time_point readAt{};
        std::vector<RawImageView> images; // into the slot: valid until release()
    };
    // The newest frame set, held against the capture's writing until
    // release(); none before the first.
    std::optional<FrameSet> takeNewest();
    void release();

private:
    struct PreviewControlWord* control_;
    const unsigned char* data_;
    PreviewChannelShape shape_;
};

// An open simulated device: the values of its rig and its frame sets,
// rendered from the synthetic scene or played back from a recording.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "device_pacing.h"
#include "device_registry.h"
#include "frame_numbering.h"
#include "kyvra.h"
#include "processing.h"
#include "rig_renderer.h"

namespace morvex {

// The accessor type of a value id of a device.
enum class ValueType { None, Int, Reals, Text };

// The type of value `id`, and for real vectors their count.
ValueType valueTypeOf(int id, int* count = nullptr);

// The values of a rig, by id; statuses as the kyvraGetDevice* operations.
int rigValueInt(const RigDescription& rig, int id, int* value);
int rigValueReals(const RigDescription& rig, int id, double* values, int count);
int rigValueText(const RigDescription& rig, int id, std::string& text);

class Device {
public:
    Device(const DeviceSource& source, double fps, const FrameNumbering& numbering = FrameNumbering());

    const std::string& cid() const { return cid_; }
    const RigDescription& rig() const { return rig_; }

    // One frame set: records[k] receives a new library-made record of
    // types[k] (16 + i: raw image of sensor i; 1 + i: processed image).
    // On any status but kOk nothing is delivered and `detail` may say why.
    int read(int count, const int* types, _KyvraImage** records, std::string& detail);

private:
    int checkTypes(int count, const int* types, std::string& detail) const;
    int rawImage(int sensor, int64_t index, cv::Mat& out, std::string& detail) const;
    int processedImage(const cv::Mat& raw, cv::Mat& out) const;
    // The next frame set to deliver: the pacer's, past the dropped ones.
    std::optional<int64_t> nextFrameSet();
    // index and time_ns of `record`, sensor `sensor` of frame set `frameSet`:
    // a replay's recorded ones where it has them, else the device's own.
    void stamp(_KyvraImage& record, int64_t frameSet, int sensor) const;

    std::string cid_;
    RigDescription rig_;
    std::shared_ptr<const RecordingReplay> replay_;
    std::unique_ptr<RigRenderer> renderer_; // null for a replay
    ImageFilter filter_;                    // the rig's own values 9, 16 .. 22
    FramePacer pacer_;
    FrameNumbering numbering_;
    std::vector<cv::Mat> rawScratch_; // per sensor: raw images of processed-only reads
};

} // namespace morvex

// An open simulated device: the values of its rig and its frame sets,
// rendered from the synthetic scene or played back from a recording.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "imaging/processing.h"
#include "sim/frame_numbering.h"
#include "kyvra.h"
#include "runtime/ownership.h"
#include "sim/device_pacing.h"
#include "sim/device_registry.h"
#include "sim/rig_renderer.h"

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

    const RigDescription& rig() const { return rig_; }

    // A read in three steps, so that the library lock need not be held
    // while it waits (the second step).
    // 1. kOk when every entry of `types` names an image of this rig
    //    (16 + i: raw image of sensor i; 1 + i: processed image).
    int checkTypes(int count, const int* types, std::string& detail) const;
    // 2. The index of the frame set to deliver, past the frame sets the
    //    numbering drops, or nothing when none is ready: at once when
    //    `wait` is false, else after kReadTimeout. Reads of one device wait
    //    one at a time.
    std::optional<int64_t> nextFrameSet(bool wait);
    // 3. Frame set `index`: records[k] receives a new library-made record
    //    of types[k], still to be handed over to the caller. On any status
    //    but kOk nothing is made and `detail` may say why. Needs no library
    //    lock: renders of one device run one at a time.
    int render(int64_t index, int count, const int* types, std::vector<ReleaseOnFailure>& records,
               std::string& detail);

private:
    int rawImage(int sensor, int64_t index, cv::Mat& out, std::string& detail) const;
    int processedImage(const cv::Mat& raw, cv::Mat& out) const;
    // index and time_ns of `record`, sensor `sensor` of frame set `frameSet`:
    // a replay's recorded ones where it has them, else the device's own.
    void stamp(_KyvraImage& record, int64_t frameSet, int sensor) const;

    RigDescription rig_;
    std::shared_ptr<const RecordingReplay> replay_;
    std::unique_ptr<RigRenderer> renderer_; // null for a replay
    ImageFilter filter_;                    // the rig's own values 9, 16 .. 22
    FramePacer pacer_;
    FrameNumbering numbering_;
    std::mutex rendering_;            // one render at a time: the renderer and the scratch
    std::vector<cv::Mat> rawScratch_; // per sensor: raw images of processed-only reads
};

} // namespace morvex

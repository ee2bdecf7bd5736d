// The devices of MORVEX_SIM_RIGS: each entry is a built-in model name, the
// path of a rig file, or a recording directory played back. Device i of
// the list has the cid "sim<i>:<model>" ("sim<i>:<model>:replay" for a
// recording), i counting the entries from 0.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/replay.h"
#include "runtime/sim_photometry.h"
#include "sim/rig.h"

namespace morvex {

struct DeviceSource {
    std::string cid;
    RigDescription rig;
    std::shared_ptr<const RecordingReplay> replay; // null: a rendered rig
    SensorPhotometry photometry;                   // of a rendered rig (a replay has it in its frames)
};

class DeviceRegistry {
public:
    // Builds the list from the variable's text; unset: the default rig;
    // empty: no device. A bad entry is kept as the registry's error
    // (kBadRigFile with the entry and what is wrong); the good entries
    // are listed all the same.
    // Rendered rigs get the sensors' `photometry`.
    void load(const std::optional<std::string>& rigs, const SensorPhotometry& photometry = SensorPhotometry());
    void clear();

    int status() const { return status_; }
    const std::string& error() const { return error_; }
    // What is wrong with each bad entry, in list order (error() is the first).
    const std::vector<std::string>& problems() const { return problems_; }
    const std::vector<DeviceSource>& sources() const { return sources_; }
    const DeviceSource* find(const std::string& cid) const;

private:
    std::vector<DeviceSource> sources_;
    int status_ = 0;
    std::string error_;
    std::vector<std::string> problems_;
};

} // namespace morvex

/*
 * Turns the comma-separated rig list into device sources that can be looked up by cid. Each entry
 * is tried as a built-in model, then as a recording directory, then as a rig file. A bad entry
 * does not stop the load: its message is collected and the remaining entries are still resolved.
 */
#include "sim/device_registry.h"

#include <filesystem>
#include <system_error>

#include "runtime/sim_config.h"
#include "runtime/status.h"
#include "sim/builtin_rigs.h"
#include "sim/rig_file.h"

namespace morvex {

namespace {

// Empty pieces are kept so that positions stay true: "a,,b" gives three entries, and a trailing
// comma adds an empty one that is later reported. A path containing a comma cannot be expressed.
std::vector<std::string> splitEntries(const std::string& text)
{
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        entries.push_back(trimSpaces(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return entries;
        start = comma + 1;
    }
}

// One entry into a source; false with `error` set when it cannot be used.
bool resolveEntry(const std::string& entry, size_t position, DeviceSource& source, std::string& error)
{
    const std::string prefix = "sim" + std::to_string(position) + ":";
    if (entry.empty()) {
        error = "MORVEX_SIM_RIGS entry " + std::to_string(position) + " is empty";
        return false;
    }
    if (auto builtin = builtinRig(entry)) {
        source.rig = *builtin;
        source.cid = prefix + source.rig.model;
        return true;
    }
    std::error_code ec;
    // The error_code overload reports a path that cannot be examined through the status instead of
    // throwing.
    const auto status = std::filesystem::status(entry, ec);
    if (std::filesystem::is_directory(status)) {
        std::string why;
        auto replay = RecordingReplay::open(entry, why);
        if (!replay) {
            error = "recording '" + entry + "': " + why;
            return false;
        }
        // The rig must be copied before the move below, which leaves `replay` null.
        source.rig = replay->rig();
        source.replay = std::move(replay);
        source.cid = prefix + source.rig.model + ":replay";
        return true;
    }
    if (!std::filesystem::exists(status)) {
        error = "'" + entry + "' is neither a built-in model (vorlin6kq2v418, vorlins6kq2v418) nor an existing rig file "
                "or recording directory";
        return false;
    }
    RigDescription rig;
    if (!loadRigFile(entry, rig, error))
        return false;
    source.rig = std::move(rig);
    source.cid = prefix + source.rig.model;
    return true;
}

} // namespace

void DeviceRegistry::clear()
{
    sources_.clear();
    status_ = kOk;
    error_.clear();
    problems_.clear();
}

void DeviceRegistry::load(const std::optional<std::string>& rigs, const SensorPhotometry& photometry)
{
    // Drops the sources and errors of an earlier load, so pointers from find() become invalid.
    clear();
    if (!rigs) {
        sources_.push_back(DeviceSource{"sim0:" + defaultRig().model, defaultRig(), nullptr, photometry});
        return;
    }
    if (trimSpaces(*rigs).empty())
        return;
    const std::vector<std::string> entries = splitEntries(*rigs);
    for (size_t i = 0; i < entries.size(); ++i) {
        DeviceSource source;
        std::string why;
        // The cid uses the list position, so a bad entry leaves a gap: if entry 1 of three fails,
        // the devices are sim0 and sim2.
        if (resolveEntry(entries[i], i, source, why)) {
            if (!source.replay)
                source.photometry = photometry;
            sources_.push_back(std::move(source));
        } else {
            // Only the first failure sets the status and error().
            if (status_ == kOk) {
                status_ = kBadRigFile;
                error_ = why;
            }
            // The message for an empty entry already starts with the variable's name, so the
            // prefix is not added twice.
            problems_.push_back(why.rfind("MORVEX_SIM_RIGS", 0) == 0 ? why : "MORVEX_SIM_RIGS: " + why);
        }
    }
}

// The pointer refers into sources_ and holds only until the next load() or clear(); an unknown cid
// gives null.
const DeviceSource* DeviceRegistry::find(const std::string& cid) const
{
    for (const DeviceSource& source : sources_) {
        if (source.cid == cid)
            return &source;
    }
    return nullptr;
}

} // namespace morvex

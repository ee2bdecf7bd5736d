// The simulator's configuration: the MORVEX_SIM_* environment variables as
// they were when kyvraInitialize read them.
#pragma once

#include <optional>
#include <string>

namespace morvex {

struct SimEnvironment {
    std::optional<std::string> rigs;  // MORVEX_SIM_RIGS; unset: the default rig
    std::optional<std::string> fps;   // MORVEX_SIM_FPS
    std::optional<std::string> fail;  // MORVEX_SIM_FAIL
    std::optional<std::string> trace; // MORVEX_SIM_TRACE
    std::optional<std::string> index; // MORVEX_SIM_INDEX
    std::optional<std::string> drop;  // MORVEX_SIM_DROP
    std::optional<std::string> photometry; // MORVEX_SIM_PHOTOMETRY

    bool operator==(const SimEnvironment& other) const;
    bool operator!=(const SimEnvironment& other) const { return !(*this == other); }
};

SimEnvironment readSimEnvironment();

// `text` without the spaces, tabs and line ends around it (list entries
// of the variables may be written with spaces after the commas).
std::string trimSpaces(const std::string& text);

// Frame sets per second of MORVEX_SIM_FPS: 0 (unset or empty) makes a new
// frame set at every read. False with `error` set for anything but a number
// in [0, kMaxFps], and for a rate whose frame period the pacing clock cannot
// hold (at or below lowestPacedFps(), frame_period.h).
constexpr double kMaxFps = 10000.0;
bool parseFps(const std::optional<std::string>& text, double& fps, std::string& error);

} // namespace morvex

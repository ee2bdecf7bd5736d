// Rig files: the device_info text of a recording read as the description
// of a simulated rig.
#pragma once

#include <iosfwd>
#include <string>

#include "sim/rig.h"

namespace morvex {

// Largest sensor width and height a rig file may describe, so a typing
// error cannot make the simulator allocate gigabytes.
constexpr int kMaxRigFileImageSide = 16384;

// Reads the rig file at `path`: two string tokens, fifteen integers (colour,
// sensor count, width, height, values 16 .. 22, 71 .. 74), then per sensor
// 5 + 9 + 9 + 3 reals (D, K, R, T), all separated by any whitespace.
// Unlike the recording reader of the programs it checks everything (colour
// rigs also need sensors of at least 2 x 2 for their mosaic): on any
// fault it returns false with `error` naming the file and the fault, and
// leaves `rig` unchanged.
bool loadRigFile(const std::string& path, RigDescription& rig, std::string& error);

// The same for text already open; `name` is the file name used in errors.
bool parseRigText(std::istream& in, const std::string& name, RigDescription& rig, std::string& error);

} // namespace morvex

// The blender module "cylb" (kind 6): calibrated cylindrical stitching.
#pragma once

#include <memory>

#include "imaging/module.h"

namespace morvex {

std::unique_ptr<Module> makeCylindricalBlender();

} // namespace morvex

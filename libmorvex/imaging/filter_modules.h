// The filter modules: the debayer filter "dbf" (kind 3) and the image
// filter "imf" (kind 4).
#pragma once

#include <memory>

#include "imaging/module.h"

namespace morvex {

std::unique_ptr<Module> makeDebayerFilter();
std::unique_ptr<Module> makeImageFilter();

} // namespace morvex

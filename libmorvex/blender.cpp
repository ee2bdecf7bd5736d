#include "blender.h"

namespace morvex {

// Not built yet: the registry reports an unknown module until it is.
std::unique_ptr<Module> makeCylindricalBlender()
{
    return nullptr;
}

} // namespace morvex

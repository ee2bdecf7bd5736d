#include "filter_modules.h"

namespace morvex {

// Not built yet: the registry reports an unknown module until they are.
std::unique_ptr<Module> makeDebayerFilter()
{
    return nullptr;
}

std::unique_ptr<Module> makeImageFilter()
{
    return nullptr;
}

} // namespace morvex

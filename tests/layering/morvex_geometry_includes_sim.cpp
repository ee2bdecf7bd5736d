// As a source of the stand-in library's geometry: the simulated rigs are
// above it.
#include "geometry/cylinder.h"
#include "sim/rig.h"

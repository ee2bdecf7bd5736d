// As a source of sensor_dump, which links the device layer and base alone.
#include "device/frame_dump.h"
#include "base/program_guard.h"
#include "recording/ordered_output.h"

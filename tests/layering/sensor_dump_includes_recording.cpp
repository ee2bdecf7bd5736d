// As a source of sensor_dump, which links the device layer and base alone.
#include "frame_dump.h"
#include "program_guard.h"
#include "ordered_output.h"

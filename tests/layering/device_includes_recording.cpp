// As a source of the device layer: the recording is above it.
#include "device_session.h"
#include "recording_layout.h"

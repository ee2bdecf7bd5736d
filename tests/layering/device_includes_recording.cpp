// As a source of the device layer: the recording is above it.
#include "device/device_session.h"
#include "recording/recording_layout.h"

// As a source of the device layer, which has no OpenCV: the image bridge is
// above it.
#include "device/device_values.h"
#include "image_bridge/image_bridge.h"

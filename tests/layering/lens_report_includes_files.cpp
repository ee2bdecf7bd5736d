// As a source of lens_report, which has no file layer and no OpenCV.
#include "device/device_values.h"
#include "files/image_decoder.h"

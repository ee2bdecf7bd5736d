// As a source of lens_report, which has no file layer and no OpenCV.
#include "device_values.h"
#include "image_decoder.h"

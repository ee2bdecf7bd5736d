// As a source of the file layer: the device layer is beside it, not below.
#include "files/atomic_file.h"
#include "device/sdk_error.h"

// As a source of the file layer: the device layer is beside it, not below.
#include "atomic_file.h"
#include "sdk_error.h"

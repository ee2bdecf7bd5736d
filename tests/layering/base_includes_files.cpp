// As a source of base, the lowest layer: the file layer is above it.
#include "messages.h"
#include "atomic_file.h"

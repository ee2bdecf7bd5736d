// As a source of base, the lowest layer: the file layer is above it.
#include "base/messages.h"
#include "files/atomic_file.h"

// As a source of base, the lowest layer: the preview's server is above it.
#include "base/messages.h"
#include "preview/preview_server.h"

// As a source of base, the lowest layer: the preview's server is above it.
#include "messages.h"
#include "preview_server.h"
